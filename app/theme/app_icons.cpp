/*
 * Draws the application's symbols as strokes and filled shapes and packs them into icons. appIcon
 * asks appIconPixmap for each size in a normal and a disabled colour; that sets up a transparent
 * pixmap and a scaled painter, and draw picks the shapes for the symbol. Drawing code works in
 * grid units and relies on the pen and empty brush that draw sets first. Since each pixmap has its
 * own painter, a case may leave the pen or brush changed when it ends.
 */
#include "theme/app_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace morrowdale {

namespace {

// A double, so that size / kGrid is a fraction: 16 pixels give a scale of 0.5, where integer
// division would give 0.
constexpr double kGrid = 32.0;

// The handle starts about 9.2 units from the centre of the lens, just outside its radius of 8.5,
// so the stroke meets the rim without entering the glass. The horizontal bar serves both signs;
// `plus` adds the upright one.
void drawMagnifier(QPainter& p, bool plus) {
    p.drawEllipse(QPointF(13, 13), 8.5, 8.5);
    p.drawLine(QPointF(19.5, 19.5), QPointF(28, 28));
    p.drawLine(QPointF(9, 13), QPointF(17, 13));
    if (plus) p.drawLine(QPointF(13, 9), QPointF(13, 17));
}

void drawLock(QPainter& p, const QColor& color, bool open) {
    p.setBrush(color);
    p.drawRoundedRect(QRectF(7, 14, 18, 14), 2.5, 2.5);
    p.setBrush(Qt::NoBrush);
    QPainterPath shackle;
    shackle.moveTo(10.5, 14);
    shackle.lineTo(10.5, 10);
    // Starts at the left end of the circle and runs clockwise over the top, ending at (21.5, 9.5).
    // The closed lock then gets a right leg down to the body at y 14; for the open one the last
    // line has no length, which leaves the gap.
    shackle.arcTo(QRectF(10.5, 4, 11, 11), 180, -180);
    if (!open)
        shackle.lineTo(21.5, 14);
    else
        shackle.lineTo(21.5, 9.5);
    p.drawPath(shackle);
}

// All four curves use the centre as their control point, so the sides bend inwards and leave four
// sharp tips at distance `r`. The caller sets the brush and turns the pen off.
void drawSparkle(QPainter& p, QPointF c, double r) {
    QPainterPath star;
    star.moveTo(c.x(), c.y() - r);
    star.quadTo(c, QPointF(c.x() + r, c.y()));
    star.quadTo(c, QPointF(c.x(), c.y() + r));
    star.quadTo(c, QPointF(c.x() - r, c.y()));
    star.quadTo(c, QPointF(c.x(), c.y() - r));
    p.drawPath(star);
}

void draw(QPainter& p, AppIcon icon, const QColor& color) {
    QPen pen(color, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Fills without the outline, which would round the corners and make the shape 1.2 units larger
    // on each side. Saving and restoring gives the pen back to strokes that follow.
    const auto fillPolygon = [&](std::initializer_list<QPointF> points) {
        p.save();
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPolygon(QPolygonF(points));
        p.restore();
    };
    // There is no default, so compilers that check enum switches can report a symbol without a
    // case. At run time such a symbol would leave the pixmap transparent.
    switch (icon) {
    case AppIcon::jumpToStart:
        p.drawLine(QPointF(7, 7), QPointF(7, 25));
        fillPolygon({{25, 7}, {25, 25}, {10, 16}});
        break;
    case AppIcon::play:
        fillPolygon({{8, 5}, {8, 27}, {27, 16}});
        break;
    case AppIcon::pause:
        p.save();
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(QRectF(8, 6, 6, 20), 1.5, 1.5);
        p.drawRoundedRect(QRectF(18, 6, 6, 20), 1.5, 1.5);
        p.restore();
        break;
    case AppIcon::metronome:
        p.drawPolygon(QPolygonF({QPointF(11, 5), QPointF(21, 5), QPointF(26, 27), QPointF(6, 27)}));
        p.drawLine(QPointF(16, 22), QPointF(23, 8));
        break;
    case AppIcon::musicNote:
        p.drawLine(QPointF(12, 24), QPointF(12, 6));
        p.drawLine(QPointF(12, 6), QPointF(26, 4));
        p.drawLine(QPointF(26, 4), QPointF(26, 21));
        p.setBrush(color);
        p.drawEllipse(QPointF(9, 24), 3.5, 3);
        p.drawEllipse(QPointF(23, 21), 3.5, 3);
        break;
    case AppIcon::flag:
        p.drawLine(QPointF(8, 4), QPointF(8, 28));
        fillPolygon({{8, 5}, {25, 5}, {21, 11}, {25, 17}, {8, 17}});
        break;
    case AppIcon::selectionPin:
        p.drawLine(QPointF(6, 5), QPointF(6, 27));
        p.drawLine(QPointF(26, 5), QPointF(26, 27));
        p.drawLine(QPointF(10, 16), QPointF(22, 16));
        fillPolygon({{10, 16}, {14, 12}, {14, 20}});
        fillPolygon({{22, 16}, {18, 12}, {18, 20}});
        break;
    case AppIcon::clear:
        p.setBrush(color);
        p.drawEllipse(QPointF(16, 16), 12, 12);
        // Black instead of `color`, since the cross lies on a disc already filled with `color` and
        // would vanish in it.
        p.setPen(QPen(Qt::black, 2.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(11.5, 11.5), QPointF(20.5, 20.5));
        p.drawLine(QPointF(20.5, 11.5), QPointF(11.5, 20.5));
        break;
    case AppIcon::sliders:
        for (int i = 0; i < 3; ++i) {
            const double y = 8 + i * 8;
            // The knobs sit at 11, 20 and 15 from top to bottom, on lines at y 8, 16 and 24.
            const double knob = i == 1 ? 20 : (i == 0 ? 11 : 15);
            p.drawLine(QPointF(4, y), QPointF(28, y));
            p.setBrush(color);
            p.drawEllipse(QPointF(knob, y), 3, 3);
            p.setBrush(Qt::NoBrush);
        }
        break;
    case AppIcon::zoomIn:
        drawMagnifier(p, true);
        break;
    case AppIcon::zoomOut:
        drawMagnifier(p, false);
        break;
    case AppIcon::fit:
        p.drawRoundedRect(QRectF(4, 6, 24, 20), 3, 3);
        p.drawLine(QPointF(9, 16), QPointF(23, 16));
        p.drawLine(QPointF(9, 16), QPointF(12.5, 12.5));
        p.drawLine(QPointF(9, 16), QPointF(12.5, 19.5));
        p.drawLine(QPointF(23, 16), QPointF(19.5, 12.5));
        p.drawLine(QPointF(23, 16), QPointF(19.5, 19.5));
        break;
    case AppIcon::exportAudio:
        // The outline stays open at the top between x 11 and 21, where the shaft of the arrow
        // passes through.
        p.drawPolyline(QPolygonF({QPointF(11, 12), QPointF(7, 12), QPointF(7, 28), QPointF(25, 28),
                                  QPointF(25, 12), QPointF(21, 12)}));
        p.drawLine(QPointF(16, 3), QPointF(16, 19));
        p.drawLine(QPointF(16, 3), QPointF(11, 8));
        p.drawLine(QPointF(16, 3), QPointF(21, 8));
        break;
    case AppIcon::waveform: {
        const double heights[] = {4, 10, 16, 22, 14, 8, 18, 12, 6};
        for (int i = 0; i < 9; ++i) {
            // Nine bars from x 4 to 28, centred on y 16: the tallest, 22, runs from 5 to 27. A
            // step of 3 leaves 0.6 units between strokes 2.4 wide.
            const double x = 4 + i * 3;
            p.drawLine(QPointF(x, 16 - heights[i] / 2), QPointF(x, 16 + heights[i] / 2));
        }
        break;
    }
    case AppIcon::lockClosed:
        drawLock(p, color, false);
        break;
    case AppIcon::lockOpen:
        drawLock(p, color, true);
        break;
    case AppIcon::chevronLeft:
        p.drawPolyline(QPolygonF({QPointF(20, 6), QPointF(10, 16), QPointF(20, 26)}));
        break;
    case AppIcon::sparkles:
        // A round-jointed outline would blunt the tips of the stars.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        drawSparkle(p, QPointF(13, 18), 11);
        drawSparkle(p, QPointF(25, 7), 5);
        break;
    }
}

} // namespace

QPixmap appIconPixmap(AppIcon icon, const QColor& color, int size) {
    QPixmap pixmap(size, size);
    // A new QPixmap has undefined contents, so it has to be cleared before anything is drawn.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / kGrid, size / kGrid);
    draw(painter, icon, color);
    return pixmap;
}

QIcon appIcon(AppIcon icon, const QColor& color) {
    QIcon result;
    // Three sizes let QIcon choose a drawing near the requested size instead of shrinking one
    // large picture.
    for (int size : {16, 32, 64}) result.addPixmap(appIconPixmap(icon, color, size));
    QColor disabled = color;
    // Replaces the alpha of `color` instead of multiplying it, so a translucent colour also ends
    // at 0.35.
    disabled.setAlphaF(0.35f);
    for (int size : {16, 32, 64})
        result.addPixmap(appIconPixmap(icon, disabled, size), QIcon::Disabled);
    return result;
}

} // namespace morrowdale
