/*
 * Draws prominent push buttons, check boxes and radio buttons itself and hands every other
 * primitive on to the base style. drawPrimitive deals with the button first and returns, then
 * passes on what is not an indicator, so the rest of the method covers the two indicators only.
 * These share their geometry, outline and fill, and differ in the shape and the mark.
 */
#include "theme/readable_controls_style.h"

#include "theme/app_style.h"
#include "theme/contrast.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>

namespace morrowdale {

// QProxyStyle takes ownership of `base`.
ReadableControlsStyle::ReadableControlsStyle(QStyle* base) : QProxyStyle(base) {}

void ReadableControlsStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                          QPainter* painter, const QWidget* widget) const {
    // A prominent button is drawn in its own fill: Fusion lightens a dark button colour and
    // shades it, which would leave its white text too faint to read.
    if (element == PE_PanelButtonCommand && widget && widget->property("prominent").toBool()) {
        QColor fill = option->palette.color(QPalette::Button);
        // Pressed and checked buttons are shown by a darker fill.
        if (option->state & (State_Sunken | State_On)) fill = fill.darker(115);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(fill.darker(130), 1));
        painter->setBrush(fill);
        // Half a pixel inwards puts the one-pixel outline on pixel centres, which keeps its
        // straight edges sharp under antialiasing.
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        painter->restore();
        return;
    }
    if (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const bool enabled = option->state & State_Enabled;
    // A partly checked box counts as on, so it gets the accent fill too.
    const bool on = option->state & (State_On | State_NoChange);
    const QColor accent = colors::accent();
    const QColor outline = enabled ? colors::controlOutline() : colors::secondaryText().darker(160);
    // The pen is 1.5 wide and reaches 0.75 beyond the shape, so this inset keeps the stroke inside
    // the option's rectangle.
    QRectF box = QRectF(option->rect).adjusted(1.5, 1.5, -1.5, -1.5);
    const double side = std::min(box.width(), box.height());
    // Makes a centred square from the shorter side: a 20 × 16 rectangle shrinks to 17 × 13 and
    // gives a square of 13.
    box = QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(on && enabled ? accent : outline, 1.5));
    // A disabled control keeps the plain base fill even when checked, so its mark is drawn below
    // in the outline grey instead of white.
    painter->setBrush(on && enabled ? QBrush(accent) : option->palette.base());
    if (element == PE_IndicatorRadioButton) {
        painter->drawEllipse(box);
        if (on) {
            // The diameter of the dot; a side of 13 gives about 5.5.
            const double dot = side * 0.42;
            painter->setPen(Qt::NoPen);
            painter->setBrush(enabled ? QColor(Qt::white) : outline);
            painter->drawEllipse(box.center(), dot / 2, dot / 2);
        }
    } else {
        painter->drawRoundedRect(box, 3, 3);
        painter->setPen(QPen(enabled ? QColor(Qt::white) : outline, 1.8, Qt::SolidLine,
                             Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        // Has to be tested before `on`, which is also true for this state and would draw a tick
        // instead of the dash.
        if (option->state & State_NoChange) {
            painter->drawLine(QPointF(box.left() + side * 0.25, box.center().y()),
                              QPointF(box.right() - side * 0.25, box.center().y()));
        } else if (on) {
            QPainterPath tick;
            // The points are fractions of the side, so the tick scales with the box.
            tick.moveTo(box.left() + side * 0.22, box.top() + side * 0.52);
            tick.lineTo(box.left() + side * 0.42, box.top() + side * 0.72);
            tick.lineTo(box.left() + side * 0.78, box.top() + side * 0.30);
            painter->drawPath(tick);
        }
    }
    // Gives the painter back to the caller with the pen, brush and render hints it came with.
    painter->restore();
}

} // namespace morrowdale
