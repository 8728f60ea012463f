/*
 * Turns the tone of a reading into a theme colour and draws the row's captions and badges in it. A
 * Badge keeps its colour because the text and the capsule behind it both use it.
 */
#include "repair/ui/transition_row_parts.h"

#include "mixcheck/ui/view_parts.h"
#include "theme/app_style.h"

#include <QPainter>

namespace morrowdale::repairui {

namespace {

using mixcheckui::captionLabel;
using mixcheckui::setTextColor;
using repairtexts::Tone;

} // namespace

QColor toneColor(Tone tone) {
    switch (tone) {
    case Tone::accent:
        return colors::accent();
    case Tone::orange:
        return colors::orange();
    case Tone::green:
        return colors::green();
    case Tone::primary:
        return colors::primaryText();
    case Tone::secondary:
        // Leaves the switch for the return below, so the function also has a result for a value
        // outside the enum.
        break;
    }
    return colors::secondaryText();
}

QLabel* toned(const repairtexts::Text& text, QWidget* parent, bool small) {
    auto* label = captionLabel(text.text, parent, toneColor(text.tone), small);
    label->setWordWrap(true);
    return label;
}

Badge::Badge(const QString& text, QColor color, QWidget* parent)
    : QLabel(text, parent), color_(color) {
    QFont bold = fonts::caption2();
    bold.setBold(true);
    setFont(bold);
    setContentsMargins(6, 2, 6, 2);
    setTextColor(this, color);
}

// The capsule is drawn from color_ in paintEvent(), so a new colour with an unchanged text still
// needs the update() to show.
void Badge::setTone(const QString& text, QColor color) {
    setText(text);
    color_ = color;
    setTextColor(this, color);
    update();
}

void Badge::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colors::withOpacity(color_, 0.18));
    const double r = height() / 2.0;
    p.drawRoundedRect(rect(), r, r);
    p.end();
    QLabel::paintEvent(event);
}

} // namespace morrowdale::repairui
