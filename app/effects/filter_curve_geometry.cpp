/*
 * Converts between the equaliser curve's values and canvas pixels, edits the list of points and
 * computes the grid values, labels and line to draw. xForFrequency and yForGain lead to the
 * canvas; valueAtLocation leads back and applies the limits, so adding and moving a point both go
 * through it. The edit functions return a new list and leave the caller's alone, and no state is
 * kept between calls.
 */
#include "effects/filter_curve_geometry.h"

#include "base/number_format.h"

#include <algorithm>
#include <cmath>

namespace morrowdale::curve {

namespace {
constexpr double kDefaultFrequencies[] = {60, 250, 1000, 4000, 12000};
constexpr double kLabelAboveDot = 14.0;
constexpr double kLabelTopMost = 8.0;
// The gap between two rows of value labels.
constexpr double kLabelRowGap = 2.0;

// Adds up the overlap with each box separately, so an area covered by two of them counts twice.
// Boxes that merely touch add nothing.
double overlapArea(const QRectF& box, const QList<QRectF>& others) {
    double area = 0;
    for (const QRectF& other : others) {
        const QRectF common = box.intersected(other);
        if (!common.isEmpty()) area += common.width() * common.height();
    }
    return area;
}

// The outer max keeps the limit from sinking under freqLo, because std::clamp in valueAtLocation
// needs ordered bounds. Audio at 30 Hz would allow 14 Hz, and an axis starting at 20 Hz raises
// that to 20.
double pointFrequencyLimit(const CurveAxes& axes) {
    return std::max(axes.freqLo, std::min(axes.freqHi, axes.pointFreqHi));
}

void sortByFrequency(QList<CurvePoint>& points) {
    std::stable_sort(points.begin(), points.end(),
                     [](const CurvePoint& a, const CurvePoint& b) { return a.freqHz < b.freqHz; });
}
} // namespace

double xForFrequency(double freqHz, double width, const CurveAxes& axes) {
    const double span = std::log10(axes.freqHi) - std::log10(axes.freqLo);
    // The max keeps zero and negative frequencies out of the logarithm. From 20 to 20000 Hz the
    // axis spans three decades, so 200 Hz lies at one third of the width.
    return width * (std::log10(std::max(freqHz, axes.freqLo)) - std::log10(axes.freqLo)) / span;
}

double yForGain(double gainDb, double height, const CurveAxes& axes) {
    // Pixel rows count downwards, hence the subtraction: on an axis from -24 to 24 dB, +12 dB lies
    // a quarter of the way down.
    return height - height * (gainDb - axes.gainLo) / (axes.gainHi - axes.gainLo);
}

double highestPointFrequency(int64_t sampleRate, double freqHi) {
    if (sampleRate <= 0) return freqHi;
    // A whole hertz under Nyquist: validation refuses a point above it and the equaliser cannot
    // place a band at it.
    return std::min(freqHi, static_cast<double>(sampleRate) / 2.0 - 1.0);
}

QList<CurvePoint> heldWithin(QList<CurvePoint> points, const CurveAxes& axes) {
    const double highest = pointFrequencyLimit(axes);
    // Only the upper side is limited. Several points above the limit all end on the same frequency
    // and remain separate points.
    for (CurvePoint& p : points) p.freqHz = std::min(p.freqHz, highest);
    return points;
}

std::pair<double, double> valueAtLocation(QPointF at, double width, double height,
                                          const CurveAxes& axes) {
    // The floor of 1 prevents a division by zero on a canvas without width; a pointer beyond
    // either side counts as on the edge.
    const double t = std::clamp(at.x() / std::max(width, 1.0), 0.0, 1.0);
    const double logLo = std::log10(axes.freqLo);
    // Interpolates between the logarithms, so the middle of 20 to 20000 Hz is about 632 Hz and not
    // 10010. The clamp then applies the point limit and absorbs rounding from pow.
    const double freq = std::clamp(std::pow(10.0, logLo + t * (std::log10(axes.freqHi) - logLo)),
                                   axes.freqLo, pointFrequencyLimit(axes));
    const double gain = std::clamp(axes.gainLo + (1.0 - at.y() / std::max(height, 1.0)) *
                                                     (axes.gainHi - axes.gainLo),
                                   axes.gainLo, axes.gainHi);
    return {freq, gain};
}

QList<CurvePoint> defaultPoints() {
    QList<CurvePoint> points;
    for (const double f : kDefaultFrequencies) points.append({QUuid::createUuid(), f, 0.0});
    return points;
}

QList<CurvePoint> addPoint(QList<CurvePoint> points, QPointF at, double width, double height,
                           const CurveAxes& axes) {
    if (points.size() >= axes.maxPoints) return points;
    const auto [freq, gain] = valueAtLocation(at, width, height, axes);
    points.append({QUuid::createUuid(), freq, gain});
    sortByFrequency(points);
    return points;
}

std::optional<QList<CurvePoint>> movePoint(QList<CurvePoint> points, const QUuid& id, QPointF at,
                                           double width, double height, const CurveAxes& axes) {
    const auto found =
        std::find_if(points.begin(), points.end(), [&](const CurvePoint& p) { return p.id == id; });
    if (found == points.end()) return std::nullopt;
    std::tie(found->freqHz, found->gainDb) = valueAtLocation(at, width, height, axes);
    return points;
}

std::optional<QList<CurvePoint>> removePoint(const QList<CurvePoint>& points, const QUuid& id) {
    // Two points always remain. Unlike in movePoint, an unknown id is not reported here: the
    // result is then an equal list.
    if (points.size() < 3) return std::nullopt;
    QList<CurvePoint> kept;
    for (const CurvePoint& p : points)
        if (p.id != id) kept.append(p);
    return kept;
}

QList<CurvePoint> flatten(const CurveAxes& axes) {
    return {{QUuid::createUuid(), axes.freqLo, 0.0},
            {QUuid::createUuid(), pointFrequencyLimit(axes), 0.0}};
}

QList<double> gridGains(const CurveAxes& axes) {
    QList<double> gains;
    // Whole-number bounds and steps add up exactly in a double, so the loop reaches the line at
    // gainHi itself: -24 to 24 gives nine values.
    for (double g = axes.gainLo; g <= axes.gainHi; g += kGainGridStepDb) gains.append(g);
    return gains;
}

QList<int> gainLabelValues(double gainHi) {
    QList<int> values{0};
    for (double v = kGainLabelStepDb; v <= gainHi; v += kGainLabelStepDb)
        values << static_cast<int>(v) << -static_cast<int>(v);
    return values;
}

QString gainLabelText(int value) {
    // The plus flag signs zero as well, so the middle label reads +0dB.
    return QString::asprintf("%+ddB", value);
}

QString valueLabelText(double gainDb) {
    return formatNumber("%+.1f dB", gainDb);
}

QPointF valueLabelCentre(QPointF dot) {
    // A dot at y = 10 would put the centre at -4, above the canvas; it is held at 8 instead.
    return {dot.x(), std::max(dot.y() - kLabelAboveDot, kLabelTopMost)};
}

QList<QRectF> valueLabelBoxes(const QList<QPointF>& dots, const QList<QSizeF>& sizes, QSizeF canvas,
                              const QList<QRectF>& keepClear, qsizetype first) {
    const qsizetype count = std::min(dots.size(), sizes.size());
    QList<qsizetype> order(count);
    for (qsizetype i = 0; i < count; ++i) order[i] = i;
    // Sorts indices, not dots, so that boxes[i] still belongs to dots[i] after placing in another
    // order. With `first` at -1 the first test never decides and x alone does.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        if ((a == first) != (b == first)) return a == first;
        return dots[a].x() < dots[b].x();
    });
    QList<QRectF> boxes(count);
    // Grows with each placed label, so later labels give way to earlier ones, which are not moved
    // again.
    QList<QRectF> taken = keepClear;
    for (const qsizetype i : order) {
        const QSizeF size = sizes[i];
        // A label wider than the canvas starts at 0; without the inner max the clamp's bounds
        // would be reversed.
        const double left = std::clamp(dots[i].x() - size.width() / 2, 0.0,
                                       std::max(0.0, canvas.width() - size.width()));
        const double lowest = std::max(size.height() / 2, canvas.height() - size.height() / 2);
        const auto boxAt = [&](double centreY) {
            const double y = std::clamp(centreY, size.height() / 2, lowest);
            return QRectF(left, y - size.height() / 2, size.width(), size.height());
        };
        // The usual place, then rows below and above the dot in turn, each one row further out.
        const double above = valueLabelCentre(dots[i]).y();
        const double below = dots[i].y() + kLabelAboveDot;
        const double row = size.height() + kLabelRowGap;
        // Bounds the search when no place is free. A canvas 100 high with labels of 16 has rows of
        // 18, which gives 5 + 1 = 6 steps.
        const int rows = int(canvas.height() / std::max(row, 1.0)) + 1;
        QRectF best = boxAt(above);
        double bestOverlap = overlapArea(best, taken);
        for (int step = 0; step < rows && bestOverlap > 0; ++step) {
            // For a dot at y = 50 and a label height of 16, the usual centre is 36 and the tries
            // run 64, 18, 82, then 0, which boxAt holds at 8.
            for (const double centreY : {below + step * row, above - (step + 1) * row}) {
                const QRectF box = boxAt(centreY);
                const double overlap = overlapArea(box, taken);
                // The strict comparison lets the earlier try win a tie, which favours places near
                // the dot.
                if (overlap < bestOverlap) {
                    best = box;
                    bestOverlap = overlap;
                }
                // Leaves the inner loop only; the outer one stops because bestOverlap has just
                // become 0.
                if (overlap <= 0) break;
            }
        }
        boxes[i] = best;
        taken.append(best);
    }
    return boxes;
}

QList<QPointF> curvePolyline(const QList<CurvePoint>& points, double width, double height,
                             const CurveAxes& axes) {
    if (points.isEmpty()) return {};
    if (points.size() == 1) {
        const double y = yForGain(points.front().gainDb, height, axes);
        return {{0, y}, {width, y}};
    }
    QList<CurvePoint> sorted = points;
    // movePoint can leave the list out of order, and unsorted points would make the line run
    // backwards.
    sortByFrequency(sorted);
    QList<QPointF> line{{0, yForGain(sorted.front().gainDb, height, axes)}};
    for (const CurvePoint& p : sorted)
        line.append({xForFrequency(p.freqHz, width, axes), yForGain(p.gainDb, height, axes)});
    line.append({width, yForGain(sorted.back().gainDb, height, axes)});
    return line;
}

} // namespace morrowdale::curve
