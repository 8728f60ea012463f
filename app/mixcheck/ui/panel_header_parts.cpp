/*
 * Provides the small controls of a panel's header and legend: a title that expands and collapses,
 * a coloured toggle for one kind of flag, and a row of three exclusive choices. They hold only
 * what they display: the owner pushes state in through setState or setKindHidden, and clicks leave
 * as signals for the owner to act on. The title and the toggle paint themselves, so their sizeHint
 * and paintEvent must add up the same widths; a change to one needs the same change in the other.
 */
#include "mixcheck/ui/panel_header_parts.h"

#include "mixcheck/ui/mix_check_icons.h"
#include "mixcheck/ui/panel_summary.h"
#include "theme/app_style.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>

namespace morrowdale::mixcheckui {

namespace {

// Shared by the size hints and the painting, so that changing a value moves both together.
constexpr int kChevronWidth = 12;
constexpr int kSymbol = 15;
constexpr int kGap = 8;
constexpr int kDot = 8;

QFont headline() {
    QFont font = fonts::body();
    font.setBold(true);
    return font;
}

QFont badgeFont() {
    QFont font = fonts::caption();
    font.setBold(true);
    return font;
}

} // namespace

// --- Title ---

PanelTitleButton::PanelTitleButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(u"mixscan.expand"_qs);
    // The title is painted by hand and never set as the button's text, so assistive tools need the
    // name given here.
    setAccessibleName(u"Mix check"_qs);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// A count of 0 gives an empty badge, which is not drawn. Nothing happens when neither value
// changed; otherwise the geometry is updated as well as the picture, because going from 9 to 10
// makes the button wider.
void PanelTitleButton::setState(bool expanded, qsizetype openCount) {
    const QString badge = openCount > 0 ? QString::number(openCount) : QString();
    if (expanded == expanded_ && badge == badge_) return;
    expanded_ = expanded;
    badge_ = badge;
    setProperty("badge", badge_);
    updateGeometry();
    update();
}

// Follows paintEvent from left to right: 12 + 8 + 15 + 6 puts the title at 41, then comes its
// text. A badge adds a gap of 8, its text and 12 of padding. The last 2 are spare room at the
// right edge.
QSize PanelTitleButton::sizeHint() const {
    int width = kChevronWidth + kGap + kSymbol + 6 +
                QFontMetrics(headline()).horizontalAdvance(u"Mix check"_qs);
    if (!badge_.isEmpty()) width += kGap + QFontMetrics(badgeFont()).horizontalAdvance(badge_) + 12;
    return {width + 2, std::max(22, QFontMetrics(headline()).height() + 4)};
}

void PanelTitleButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int mid = height() / 2;
    int x = 0;
    QFont chevronFont = fonts::caption();
    const QIcon chevron =
        symbolIcon(expanded_ ? u"chevron.down"_qs : u"chevron.right"_qs, colors::secondaryText());
    chevron.paint(&p, QRect(x, mid - kChevronWidth / 2, kChevronWidth, kChevronWidth));
    x += kChevronWidth + kGap;
    symbolIcon(u"stethoscope"_qs, colors::primaryText())
        .paint(&p, QRect(x, mid - kSymbol / 2, kSymbol, kSymbol));
    x += kSymbol + 6;
    p.setFont(headline());
    p.setPen(colors::primaryText());
    const int textWidth = QFontMetrics(headline()).horizontalAdvance(u"Mix check"_qs);
    p.drawText(QRect(x, 0, textWidth + 2, height()), Qt::AlignVCenter | Qt::AlignLeft,
               u"Mix check"_qs);
    x += textWidth + kGap;
    if (badge_.isEmpty()) return;
    const QFontMetrics metrics(badgeFont());
    // The capsule is centred on the button's middle line, and its 12 extra pixels leave 6 on each
    // side of the centred number.
    const QRectF capsule(x, mid - (metrics.height() + 2) / 2.0,
                         metrics.horizontalAdvance(badge_) + 12, metrics.height() + 2);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 40));
    p.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    p.setFont(badgeFont());
    p.setPen(colors::primaryText());
    p.drawText(capsule, Qt::AlignCenter, badge_);
}

// --- Legend ---

LegendItem::LegendItem(MixIssueKind kind, QWidget* parent) : QAbstractButton(parent), kind_(kind) {
    setObjectName(u"quillbarrow.mixscan.kindToggle"_qs);
    setAccessibleName(mixIssueKindTitle(kind));
    setFont(fonts::caption2());
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setKindHidden(false);
}

// set_ lets the constructor's call through even though the state may equal the initial one, so the
// tooltip and accessible value are filled in from the start. A repaint is enough afterwards:
// sizeHint measures the plain font in either state.
void LegendItem::setKindHidden(bool hidden) {
    if (set_ && hidden == hidden_) return;
    set_ = true;
    hidden_ = hidden;
    setToolTip(legendHelp(kind_, hidden));
    setProperty("accessibleValue", hidden ? u"hidden"_qs : u"shown"_qs);
    update();
}

QSize LegendItem::sizeHint() const {
    const QFontMetrics metrics(font());
    return {kDot + 4 + metrics.horizontalAdvance(mixIssueKindTitle(kind_)) + 1,
            metrics.height() + 2};
}

void LegendItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Set before anything is drawn, so a hidden kind fades both its dot and its struck-out title.
    p.setOpacity(hidden_ ? 0.4 : 1.0);
    p.setPen(Qt::NoPen);
    p.setBrush(colors::issueKind(kind_));
    p.drawEllipse(QRectF(0, height() / 2.0 - kDot / 2.0, kDot, kDot));
    QFont title = font();
    title.setStrikeOut(hidden_);
    p.setFont(title);
    p.setPen(colors::secondaryText());
    p.drawText(rect().adjusted(kDot + 4, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
               mixIssueKindTitle(kind_));
}

// --- Noise picker ---

NoisePicker::NoisePicker(QWidget* parent) : QWidget(parent) {
    setObjectName(u"quillbarrow.mixscan.showNoise"_qs);
    setAccessibleName(u"Noise"_qs);
    setToolTip(u"Open: flags still standing. Noise: only the ones you judged not a problem, to "
               u"review them. All: both."_qs);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    group_ = new QButtonGroup(this);
    group_->setExclusive(true);
    const struct {
        const char16_t* title;
        const char16_t* name;
        MixNoiseFilter filter;
    } choices[] = {{u"Open", u"open", MixNoiseFilter::open},
                   {u"Noise (0)", u"noiseOnly", MixNoiseFilter::noiseOnly},
                   {u"All", u"all", MixNoiseFilter::all}};
    for (const auto& choice : choices) {
        auto* button = new QToolButton(this);
        button->setText(QString::fromUtf16(choice.title));
        button->setObjectName(QString::fromUtf16(choice.name));
        button->setCheckable(true);
        button->setFont(fonts::caption());
        // Copies the picker's own tooltip, which therefore has to be set before this loop.
        button->setToolTip(toolTip());
        // The filter's enum value serves as the button's id, so a click can be cast straight back
        // to a filter and setState can find the button without a table.
        group_->addButton(button, static_cast<int>(choice.filter));
        row->addWidget(button);
        if (choice.filter == MixNoiseFilter::noiseOnly) noiseOnly_ = button;
    }
    // The chosen segment stands out in the accent colour, as a segmented control does.
    setStyleSheet(
        u"QToolButton { padding: 1px 7px; border: 1px solid palette(mid); }"
        u"QToolButton:checked { background: %1; color: white; }"_qs.arg(colors::accent().name()));
    // idClicked reports clicks only. setChecked in setState does not raise it, so showing the
    // session's filter cannot send it back as a choice.
    connect(group_, &QButtonGroup::idClicked, this,
            [this](int id) { emit chosen(static_cast<MixNoiseFilter>(id)); });
}

// Checking one button unchecks the others through the exclusive group. A filter without a button
// leaves the choice as it is, and the count in the label is updated either way.
void NoisePicker::setState(MixNoiseFilter filter, qsizetype noiseCount) {
    noiseOnly_->setText(QString::asprintf("Noise (%lld)", static_cast<long long>(noiseCount)));
    if (auto* button = group_->button(static_cast<int>(filter)); button && !button->isChecked())
        button->setChecked(true);
}

} // namespace morrowdale::mixcheckui
