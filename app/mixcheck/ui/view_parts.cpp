#include "mixcheck/ui/view_parts.h"

#include "mixcheck/audition.h"
#include "mixcheck/ui/mix_check_icons.h"
#include "playback/playback_engine.h"
#include "theme/app_style.h"
#include "theme/contrast.h"

#include <QPainter>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace morrowdale::mixcheckui {

namespace {
constexpr int kIconPoints = 14;
// How much darker than the accent a disabled prominent button is filled (percent, as for
// QColor::darker).
constexpr int kDisabledAccentDarker = 250;
} // namespace

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text) {
    if (text == full_ && !text.isEmpty()) return;
    full_ = text;
    setToolTip(text);
    elide();
    updateGeometry();
}

QSize ElidedLabel::minimumSizeHint() const {
    return {0, fontMetrics().height()};
}

QSize ElidedLabel::sizeHint() const {
    return {fullWidth(), fontMetrics().height()};
}

int ElidedLabel::fullWidth() const {
    // The text's advance in whole pixels is rounded and can fall short of what the eliding
    // measures, which then cuts a label laid out at exactly its hint ("idle" to "i…"): round up
    // with a pixel to spare.
    return static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(full_))) + 1;
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide() {
    if (width() >= fullWidth()) {
        setText(full_);
        return;
    }
    setText(fontMetrics().elidedText(full_, Qt::ElideRight, std::max(0, width())));
}

QToolButton* iconButton(const QString& symbol, const QString& help, const QString& name,
                        QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setIconSize(QSize(kIconPoints, kIconPoints));
    button->setToolTip(help);
    button->setFocusPolicy(Qt::TabFocus);
    setSymbol(button, symbol, colors::primaryText());
    return button;
}

QPushButton* auditionStopButton(Audition& audition, const QString& name, QWidget* parent) {
    QPushButton* stop = textButton(u"Stop"_qs, name, QString(), parent);
    const auto follow = [stop, &audition] {
        stop->setEnabled(audition.transitionPreviewLoading() ||
                         audition.transitionPreviewPlayback().isPlaying());
    };
    follow();
    QObject::connect(&audition.transitionPreviewPlayback(), &PlaybackEngine::isPlayingChanged, stop,
                     follow);
    QObject::connect(&audition, &Audition::transitionPreviewLoadingChanged, stop, follow);
    QObject::connect(stop, &QPushButton::clicked, stop,
                     [&audition] { audition.stopTransitionPreview(); });
    return stop;
}

QPushButton* textButton(const QString& title, const QString& name, const QString& help,
                        QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName(name);
    button->setFont(fonts::caption());
    if (!help.isEmpty()) button->setToolTip(help);
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

void makeProminent(QPushButton* button) {
    QPalette palette = button->palette();
    // White text on the accent, the fill darkened as far as the text needs to be read (4.5:1).
    const QColor accent = colors::fillFor(QColor(Qt::white), colors::accent(), 4.6);
    palette.setColor(QPalette::Button, accent);
    palette.setColor(QPalette::ButtonText, QColor(Qt::white));
    // Disabled, it must not look like the enabled button: a muted fill and dimmed text.
    palette.setColor(QPalette::Disabled, QPalette::Button, accent.darker(kDisabledAccentDarker));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, colors::secondaryText());
    button->setPalette(palette);
    button->setProperty("prominent", true);
    QFont font = button->font();
    font.setBold(true);
    button->setFont(font);
}

QLabel* captionLabel(const QString& text, QWidget* parent, QColor color, bool small) {
    auto* label = new QLabel(text, parent);
    label->setFont(small ? fonts::caption2() : fonts::caption());
    if (color.isValid()) setTextColor(label, color);
    return label;
}

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

void paintRoundedFill(QWidget* widget, const QColor& color, double radius) {
    if (color.alpha() == 0) return;
    QPainter p(widget);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(QRectF(widget->rect()), radius, radius);
}

} // namespace morrowdale::mixcheckui
