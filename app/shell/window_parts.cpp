/*
 * Builds and paints the small pieces of the main window from child widgets and custom paint
 * events. Data flows in through setters such as setAudioInfo, setBanner and setLocked, which
 * update labels, visibility and a few values that painting reads later. User input flows out as Qt
 * signals: clicks from the buttons, dismissRequested from the banner, and drag distances or a
 * collapse request from the divider, so the owner decides what happens.
 */
#include "shell/window_parts.h"

#include "base/app_logger.h"
#include "theme/app_icons.h"
#include "theme/app_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace morrowdale {

namespace {

QLabel* textLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    // File names, engine messages and toasts are shown as they are, never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// The application's logo, drawn: a waveform on a rounded tile in the accent colour.
QPixmap logoPixmap(int size) {
    // Twice the pixels with a ratio of 2 keeps the logo sharp on dense screens, while the painting
    // below stays in logical units: size 28 gives 56 by 56 pixels drawn as 28 by 28. The ratio has
    // to be set before the painter opens, or its coordinates would not be scaled.
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, size);
    gradient.setColorAt(0, colors::accent().lighter(120));
    gradient.setColorAt(1, colors::accent().darker(130));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(QRectF(0, 0, size, size), 6, 6);
    painter.drawPixmap(QRectF(4, 4, size - 8, size - 8),
                       appIconPixmap(AppIcon::waveform, Qt::white, size * 2), QRectF());
    return pixmap;
}

} // namespace

BusySpinner::BusySpinner(int size, QWidget* parent) : QWidget(parent) {
    setFixedSize(size, size);
    timer_.setInterval(50);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Steps of 30 degrees every 50 ms make a full turn in 12 ticks, about 600 ms; the modulo
        // keeps the angle from 0 to 330.
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void BusySpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double pen = std::max(1.5, width() / 8.0);
    painter.setPen(
        QPen(colors::withOpacity(colors::primaryText(), 0.85), pen, Qt::SolidLine, Qt::RoundCap));
    const QRectF box = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the negated start
    // makes the 270-degree arc turn clockwise.
    painter.drawArc(box, -angle_ * 16, 270 * 16);
}

// Tying the timer to visibility means no repaint ticks while hidden, also when a parent such as
// DecodingCard is hidden, since Qt sends hide events to its visible children.
void BusySpinner::showEvent(QShowEvent*) {
    timer_.start();
}
void BusySpinner::hideEvent(QHideEvent*) {
    timer_.stop();
}

HeaderRow::HeaderRow(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* logo = new QLabel(this);
    logo->setPixmap(logoPixmap(28));
    logo->setFixedSize(28, 28);
    row->addWidget(logo);
    auto* name = textLabel(u"Morrowdale"_qs, fonts::title2(), colors::primaryText(), this);
    auto* version = textLabel(AppLogger::appVersionString(), fonts::mono(fonts::caption()),
                              colors::secondaryText(), this);
    version->setObjectName(u"quillbarrow.version"_qs);
    row->addWidget(name, 0, Qt::AlignBaseline);
    row->addWidget(version, 0, Qt::AlignBaseline);
    row->addStretch(1);
    info_ = textLabel({}, fonts::caption(), colors::secondaryText(), this);
    info_->setObjectName(u"quillbarrow.audio.info"_qs);
    // Hidden explicitly, so showing the window does not reveal it; setAudioInfo does. The same
    // goes for the export button.
    info_->hide();
    export_ = new QToolButton(this);
    export_->setObjectName(u"quillbarrow.header.export"_qs);
    export_->setIcon(appIcon(AppIcon::exportAudio, colors::primaryText()));
    export_->setIconSize(QSize(16, 16));
    export_->setAutoRaise(true);
    export_->setToolTip(u"Export audio (Ctrl+Shift+E)"_qs);
    export_->hide();
    row->addWidget(info_);
    row->addWidget(export_);
}

void HeaderRow::setAudioInfo(const std::optional<QString>& text) {
    info_->setVisible(text.has_value());
    export_->setVisible(text.has_value());
    if (text) info_->setText(*text);
}

EmptyDropZone::EmptyDropZone(QWidget* parent) : QAbstractButton(parent) {
    setFixedHeight(window_layout::kWaveformHeight);
    setCursor(Qt::PointingHandCursor);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(6);
    column->addStretch(1);
    auto* icon = new QLabel(this);
    icon->setPixmap(appIconPixmap(AppIcon::waveform, colors::secondaryText(), 64)
                        .scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    icon->setAlignment(Qt::AlignCenter);
    auto* hint = textLabel(u"click to open an audio file, drag one in, or press Ctrl+O"_qs,
                           fonts::title3(), colors::secondaryText(), this);
    hint->setObjectName(u"quillbarrow.empty.hint"_qs);
    hint->setAlignment(Qt::AlignCenter);
    for (QLabel* label : {icon, hint}) {
        // The labels let mouse events through, so a click on the icon or the hint reaches the
        // button itself.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(label);
    }
    column->addStretch(1);
}

void EmptyDropZone::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, underMouse() ? 18 : 10));
    painter.drawRoundedRect(rect(), 6, 6);
}

LockBadge::LockBadge(QWidget* parent) : QLabel(parent) {
    setObjectName(u"quillbarrow.waveform.lockBadge"_qs);
    setFixedSize(22, 22);
    setAlignment(Qt::AlignCenter);
    // locked_ starts out true, so this first call differs from it and draws the open lock.
    setLocked(false, u"Edits unlocked"_qs);
}

void LockBadge::setLocked(bool locked, const QString& why) {
    // Set before the early return: the reason can change while the lock state does not, for
    // example from the agent's work to an audio operation.
    setToolTip(why);
    if (locked == locked_ && pixmap().cacheKey() != 0) return;
    locked_ = locked;
    const QColor color =
        locked ? colors::orange() : colors::withOpacity(colors::secondaryText(), 0.6);
    setPixmap(appIconPixmap(locked ? AppIcon::lockClosed : AppIcon::lockOpen, color, 24)
                  .scaled(11, 11, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void LockBadge::paintEvent(QPaintEvent* event) {
    {
        // The block ends this painter before QLabel opens its own; two painters must not be active
        // on one widget at once. The disc goes first so the icon lies on top.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(40, 40, 44, 200));
        painter.drawEllipse(rect());
    }
    QLabel::paintEvent(event);
}

StatusBanner::StatusBanner(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(8);
    text_ = textLabel({}, fonts::callout(), colors::primaryText(), this);
    text_->setWordWrap(true);
    text_->setMaximumWidth(520 - 24 - 20 - 28);
    // Only an error stays until something clears it, so only an error can be closed by hand.
    dismiss_ = new QToolButton(this);
    dismiss_->setObjectName(u"quillbarrow.error.dismiss"_qs);
    dismiss_->setText(u"✕"_qs);
    dismiss_->setToolTip(u"Dismiss"_qs);
    dismiss_->setAutoRaise(true);
    dismiss_->setCursor(Qt::PointingHandCursor);
    // The click just emits; the banner stays up until the owner calls setBanner with none or
    // another message.
    connect(dismiss_, &QToolButton::clicked, this, &StatusBanner::dismissRequested);
    row->addWidget(text_, 1);
    row->addWidget(dismiss_, 0, Qt::AlignTop);
    setMaximumWidth(520);
    hide();
}

void StatusBanner::setBanner(const std::optional<Banner>& banner) {
    if (!banner) {
        setObjectName({});
        hide();
        return;
    }
    switch (banner->kind) {
    case Banner::Kind::toast:
        setObjectName(u"quillbarrow.toast"_qs);
        color_ = banner->success ? colors::green() : colors::orange();
        break;
    case Banner::Kind::error:
        setObjectName(u"quillbarrow.error.banner"_qs);
        color_ = colors::red();
        break;
    }
    dismiss_->setVisible(banner->kind == Banner::Kind::error);
    // At most three lines, cut at the tail.
    const QFontMetrics metrics(text_->font());
    QString text = banner->text;
    const int widest = text_->maximumWidth();
    // Measures the wrapped height in a box 448 wide (520 less 24, 20 and 28) and practically
    // unlimited in height. Above three lines, the text is cut to a single-line length of three
    // times 448, which is 1344, less eight average characters, as wrapping at words leaves gaps at
    // line ends.
    if (metrics.boundingRect(QRect(0, 0, widest, 10000), Qt::TextWordWrap, text).height() >
        3 * metrics.lineSpacing())
        text =
            metrics.elidedText(text, Qt::ElideRight, widest * 3 - metrics.averageCharWidth() * 8);
    text_->setText(text);
    // A wrapping label guesses a narrow width: a text that fits on one line keeps to one.
    const int oneLine = int(std::ceil(QFontMetricsF(text_->font()).horizontalAdvance(text))) + 1;
    text_->setMinimumWidth(std::min(oneLine, widest));
    adjustSize();
    show();
    raise();
}

// Returns the text as shown, so a long message comes back cut, and the last one is still returned
// after the banner is hidden.
QString StatusBanner::text() const {
    return text_->text();
}

void StatusBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The tint over an opaque base, so the text stays readable over the waveform.
    painter.setBrush(QColor(30, 30, 32, 235));
    painter.drawRoundedRect(rect(), 10, 10);
    painter.setBrush(colors::withOpacity(color_, 0.18));
    painter.drawRoundedRect(rect(), 10, 10);
}

DecodingCard::DecodingCard(QWidget* parent) : QWidget(parent) {
    setObjectName(u"quillbarrow.loading.scrim"_qs);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    auto* spinner = new BusySpinner(28, this);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    QFont bold = fonts::title3();
    bold.setBold(true);
    title_ = textLabel({}, bold, colors::primaryText(), this);
    title_->setAlignment(Qt::AlignCenter);
    column->addWidget(title_);
    auto* note = textLabel(u"this can take a few seconds on long tracks"_qs, fonts::caption(),
                           colors::secondaryText(), this);
    note->setAlignment(Qt::AlignCenter);
    column->addWidget(note);
    hide();
}

void DecodingCard::setFileName(const QString& name) {
    title_->setText(u"Decoding "_qs + name);
    // adjustSize keeps the top-left corner, so a centred card has to be placed again after the
    // name changes.
    adjustSize();
}

void DecodingCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(255, 255, 255, 30), 1));
    painter.setBrush(QColor(44, 44, 48, 242));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

AIRail::AIRail(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(u"quillbarrow.agent.expandRail"_qs);
    setToolTip(u"Show AI Mastering panel"_qs);
    setFixedWidth(static_cast<int>(window_layout::kRailWidth));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding); // as high as the window
    setCursor(Qt::PointingHandCursor);
}

QSize AIRail::sizeHint() const {
    return {static_cast<int>(window_layout::kRailWidth), 200};
}

void AIRail::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = colors::accent();
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, colors::withOpacity(accent, 0.2));
    gradient.setColorAt(1, colors::withOpacity(accent, 0.08));
    painter.fillRect(rect(), gradient);
    painter.setPen(QPen(colors::withOpacity(accent, 0.3), 1));
    painter.drawLine(QPointF(0.5, 0), QPointF(0.5, height()));

    // Centred: the chevron, the sparkles and the turned caption, 12 apart.
    QFont caption = fonts::caption2();
    caption.setWeight(QFont::DemiBold);
    caption.setLetterSpacing(QFont::AbsoluteSpacing, 2.5);
    const QFontMetricsF metrics(caption);
    const QString text = u"AI MASTERING"_qs;
    const double textLength = metrics.horizontalAdvance(text);
    // Example with height 250 and a text length of 100: total is 150 and y starts at 50, so the
    // chevron spans 50 to 60, the sparkles 72 to 88 and the caption 100 to 200, leaving 50 below.
    const double total = 10 + 12 + 16 + 12 + textLength;
    double y = (height() - total) / 2.0;
    const double cx = width() / 2.0;
    painter.drawPixmap(QRectF(cx - 5, y, 10, 10), appIconPixmap(AppIcon::chevronLeft, accent, 20),
                       QRectF());
    y += 10 + 12;
    painter.drawPixmap(QRectF(cx - 8, y, 16, 16), appIconPixmap(AppIcon::sparkles, accent, 32),
                       QRectF());
    y += 16 + 12;
    painter.save();
    // Moves the origin to the caption's middle, then turns it, so the text reads from bottom to
    // top and its rectangle can be laid out around the origin.
    painter.translate(cx, y + textLength / 2.0);
    painter.rotate(-90);
    painter.setFont(caption);
    painter.setPen(accent);
    painter.drawText(
        QRectF(-textLength / 2.0, -metrics.height() / 2.0, textLength + 4, metrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter, text);
    painter.restore();
}

PanelDivider::PanelDivider(QWidget* parent) : QWidget(parent) {
    setObjectName(u"quillbarrow.agent.divider"_qs);
    setFixedWidth(static_cast<int>(window_layout::kDividerWidth));
    setCursor(Qt::SplitHCursor);
    setToolTip(u"Drag to resize, double-click to collapse"_qs);
}

void PanelDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x1c, 0x1c, 0x1e));
    painter.setPen(QColor(255, 255, 255, 24));
    painter.drawLine(width() / 2, 0, width() / 2, height());
}

// Starts a possible drag. Global positions are used here and below, so dx stays right when the
// divider itself moves under the pointer.
void PanelDivider::mousePressEvent(QMouseEvent* event) {
    pressX_ = event->globalPosition().x();
    moved_ = false;
}

void PanelDivider::mouseMoveEvent(QMouseEvent* event) {
    if (!pressX_) return;
    const double dx = event->globalPosition().x() - *pressX_;
    // Once set, moved_ stays true until the next press, so returning to the start still reports.
    // After a press at 500, a move to 500.4 emits nothing, 503 emits dragged(3) and back at 500
    // emits dragged(0). dx counts from the press, not from the previous event.
    if (std::abs(dx) >= 1) moved_ = true; // a drag starts with a movement of 1 point
    if (moved_) emit dragged(dx);
}

void PanelDivider::mouseDoubleClickEvent(QMouseEvent*) {
    // Qt sends press, release, double-click, release. Clearing the press makes the final release
    // return early, so a collapse is not followed by released.
    pressX_.reset();
    emit collapseRequested();
}

void PanelDivider::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressX_) return;
    const double dx = event->globalPosition().x() - *pressX_;
    pressX_.reset();
    // A release can arrive without a move event before it, so the distance is tested again; a
    // plain click emits nothing.
    if (moved_ || std::abs(dx) >= 1) emit released(dx);
}

} // namespace morrowdale
