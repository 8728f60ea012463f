/*
 * Turns interleaved min/max floats into lines or paths. layoutOf derives one geometry per call,
 * and both shapes take their coordinates from it, so bars and envelope line up over the same size.
 */
#include "waveform/peak_paths.h"

#include <algorithm>

namespace morrowdale::waveform {

namespace {

constexpr double kMinBarLength = 0.5; // points

struct Layout {
    qsizetype buckets;
    double step;
    double mid;
    double x(qsizetype i) const { return step * 0.5 + step * static_cast<double>(i); }
    double y(float value) const { return mid - mid * static_cast<double>(value); }
};

Layout layoutOf(const QList<float>& samples, QSizeF size) {
    const qsizetype buckets = samples.size() / 2;
    // Integer division drops an unpaired float: 7 floats over a width of 300 give 3 buckets, a
    // step of 100 and centres at 50, 150 and 250.
    return {buckets, buckets > 0 ? size.width() / static_cast<double>(buckets) : 0.0,
            size.height() / 2.0};
}

} // namespace

QList<QLineF> waveformBars(const QList<float>& samples, QSizeF size, double sx, double tx) {
    QList<QLineF> bars;
    const Layout layout = layoutOf(samples, size);
    bars.reserve(layout.buckets);
    for (qsizetype i = 0; i < layout.buckets; ++i) {
        const double top = layout.y(samples[2 * i + 1]);
        const double bottom = layout.y(samples[2 * i]);
        const double x = sx * layout.x(i) + tx;
        // y grows downwards, so the maximum is the top. Silence at height 100 has both ends at 50
        // and is drawn from 50 to 50.5.
        bars.append(QLineF(x, top, x, std::max(bottom, top + kMinBarLength)));
    }
    return bars;
}

QPainterPath waveformBarsPath(const QList<float>& samples, QSizeF size) {
    QPainterPath path;
    for (const QLineF& bar : waveformBars(samples, size)) {
        path.moveTo(bar.p1());
        path.lineTo(bar.p2());
    }
    return path;
}

QPainterPath waveformEnvelopePath(const QList<float>& samples, QSizeF size) {
    QPainterPath path;
    if (samples.size() <= 1) return path;
    const Layout layout = layoutOf(samples, size);
    // At least two floats mean at least one bucket, so samples[1] exists.
    path.moveTo(layout.x(0), layout.y(samples[1]));
    for (qsizetype i = 1; i < layout.buckets; ++i)
        path.lineTo(layout.x(i), layout.y(samples[2 * i + 1]));
    for (qsizetype i = layout.buckets - 1; i >= 0; --i)
        path.lineTo(layout.x(i), layout.y(samples[2 * i]));
    path.closeSubpath();
    return path;
}

} // namespace morrowdale::waveform
