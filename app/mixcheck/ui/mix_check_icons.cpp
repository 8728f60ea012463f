/*
 * Draws the views' symbols as line art and hands them out as cached icons. setSymbol asks
 * symbolIcon for an icon, symbolIcon looks for it under symbol and colour, and on a miss drawIcon
 * finds the drawing function in the drawings table and runs it on a transparent pixmap. The
 * functions work in grid units with the pen, brush and scale that drawIcon prepared, so one that
 * changes painter state has to restore it for the strokes that follow.
 */
#include "mixcheck/ui/mix_check_icons.h"

#include <QAbstractButton>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>
#include <map>

namespace morrowdale::mixcheckui {

namespace {

constexpr int kPixels = 64; // drawn at twice the grid for sharp edges
constexpr double kGrid = 32.0;

using Drawing = std::function<void(QPainter&, const QColor&)>;

// Filled shapes need the opposite of the prepared painter, no pen and a solid brush; save and
// restore bring the outline pen back for whatever is drawn next.
void fill(QPainter& p, const QColor& color, std::initializer_list<QPointF> points) {
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPolygon(QPolygonF(points));
    p.restore();
}

void arrowHead(QPainter& p, QPointF tip, QPointF a, QPointF b) {
    p.drawPolyline(QPolygonF({a, tip, b}));
}

void scissors(QPainter& p) {
    p.drawEllipse(QPointF(9, 23), 4.5, 4.5);
    p.drawEllipse(QPointF(23, 23), 4.5, 4.5);
    p.drawLine(QPointF(12, 19.5), QPointF(24, 4));
    p.drawLine(QPointF(20, 19.5), QPointF(8, 4));
}

const std::map<QString, Drawing>& drawings() {
    // Built on the first call and kept, so the reference handed out and the iterators into it stay
    // valid.
    static const std::map<QString, Drawing> table{
        {u"chevron.down"_qs,
         [](QPainter& p, const QColor&) {
             p.drawPolyline(QPolygonF({QPointF(7, 12), QPointF(16, 21), QPointF(25, 12)}));
         }},
        {u"chevron.right"_qs,
         [](QPainter& p, const QColor&) {
             p.drawPolyline(QPolygonF({QPointF(12, 7), QPointF(21, 16), QPointF(12, 25)}));
         }},
        {u"chevron.left"_qs,
         [](QPainter& p, const QColor&) {
             p.drawPolyline(QPolygonF({QPointF(20, 7), QPointF(11, 16), QPointF(20, 25)}));
         }},
        {u"stethoscope"_qs,
         [](QPainter& p, const QColor&) {
             QPainterPath tube;
             tube.moveTo(7, 4);
             tube.lineTo(7, 12);
             tube.cubicTo(7, 20, 17, 20, 17, 12);
             tube.lineTo(17, 4);
             // The U above reaches its lowest point at (12, 18), where this second stroke starts;
             // it ends at (25, 20), just under the ring.
             tube.moveTo(12, 18.5);
             tube.cubicTo(12, 28, 25, 28, 25, 20);
             p.drawPath(tube);
             p.drawEllipse(QPointF(25, 16.5), 3.2, 3.2);
         }},
        {u"doc.on.doc"_qs,
         [](QPainter& p, const QColor&) {
             p.drawRoundedRect(QRectF(11, 10, 15, 19), 2.5, 2.5);
             // The back sheet is an open line that stops short of the front one at x = 11 and y =
             // 10; with no fill, a full outline would show through.
             p.drawPolyline(QPolygonF(
                 {QPointF(7, 22), QPointF(6, 22), QPointF(6, 3), QPointF(20, 3), QPointF(20, 6)}));
         }},
        {u"square.and.arrow.up"_qs,
         [](QPainter& p, const QColor&) {
             p.drawPolyline(QPolygonF({QPointF(11, 12), QPointF(7, 12), QPointF(7, 28),
                                       QPointF(25, 28), QPointF(25, 12), QPointF(21, 12)}));
             p.drawLine(QPointF(16, 3), QPointF(16, 19));
             arrowHead(p, QPointF(16, 3), QPointF(11, 8), QPointF(21, 8));
         }},
        {u"play.fill"_qs,
         [](QPainter& p, const QColor& c) {
             fill(p, c, {{9, 5}, {9, 27}, {27, 16}});
         }},
        {u"arrow.up.left.and.arrow.down.right"_qs,
         [](QPainter& p, const QColor&) {
             p.drawLine(QPointF(5, 5), QPointF(27, 27));
             arrowHead(p, QPointF(5, 5), QPointF(5, 13), QPointF(13, 5));
             arrowHead(p, QPointF(27, 27), QPointF(27, 19), QPointF(19, 27));
         }},
        {u"arrow.left.and.right"_qs,
         [](QPainter& p, const QColor&) {
             p.drawLine(QPointF(4, 16), QPointF(28, 16));
             arrowHead(p, QPointF(4, 16), QPointF(10, 10), QPointF(10, 22));
             arrowHead(p, QPointF(28, 16), QPointF(22, 10), QPointF(22, 22));
         }},
        {u"scissors"_qs, [](QPainter& p, const QColor&) { scissors(p); }},
        {u"scissors.badge.ellipsis"_qs,
         [](QPainter& p, const QColor& c) {
             p.save();
             // The scissors move two units left to make room for the dots, which sit at x = 20,
             // 24.5 and 29 and end at 30.6, inside the 32-unit grid.
             p.translate(-2, 0);
             scissors(p);
             p.restore();
             p.save();
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(20 + i * 4.5, 29), 1.6, 1.6);
             p.restore();
         }},
        {u"xmark"_qs,
         [](QPainter& p, const QColor&) {
             p.drawLine(QPointF(8, 8), QPointF(24, 24));
             p.drawLine(QPointF(24, 8), QPointF(8, 24));
         }},
        {u"arrow.uturn.backward"_qs,
         [](QPainter& p, const QColor&) {
             QPainterPath path;
             path.moveTo(6, 12);
             path.lineTo(19, 12);
             path.cubicTo(29, 12, 29, 27, 19, 27);
             path.lineTo(12, 27);
             p.drawPath(path);
             arrowHead(p, QPointF(6, 12), QPointF(12, 6), QPointF(12, 18));
         }},
    };
    return table;
}

QIcon drawIcon(const QString& symbol, const QColor& color) {
    QPixmap pixmap(kPixels, kPixels);
    pixmap.fill(Qt::transparent);
    const auto it = drawings().find(symbol);
    if (it != drawings().end()) {
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // 64 / 32 scales by two, so the grid point (16, 16) lands on pixel (32, 32) and the 2.6
        // pen becomes 5.2 pixels wide.
        p.scale(kPixels / kGrid, kPixels / kGrid);
        p.setPen(QPen(color, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        it->second(p, color);
    }
    return QIcon(pixmap);
}

} // namespace

QIcon symbolIcon(const QString& symbol, const QColor& color) {
    // Hundreds of rows show the same few symbols: draw each once (GUI thread only).
    static QHash<QString, QIcon> drawn;
    // The key joins name and colour with alpha, so opaque black scissors are kept under
    // "scissors|#ff000000" and a translucent black gets an entry of its own.
    const QString key = symbol + u'|' + color.name(QColor::HexArgb);
    auto it = drawn.find(key);
    if (it == drawn.end()) it = drawn.insert(key, drawIcon(symbol, color));
    return *it;
}

void setSymbol(QAbstractButton* button, const QString& symbol, const QColor& color) {
    // The property doubles as the memory of what is shown, which lets a caller repeat the call on
    // every pass without setting the icon again.
    if (button->property("symbol").toString() == symbol) return;
    button->setIcon(symbolIcon(symbol, color));
    button->setProperty("symbol", symbol);
}

} // namespace morrowdale::mixcheckui
