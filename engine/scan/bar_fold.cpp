#include "scan/bar_fold.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillbarrow::scan {
namespace {

constexpr int kMaxMultiples = 3;    // the pattern compared one, two and three periods on
constexpr double kMinOverlap = 1.0; // periods of a stretch that each comparison overlaps
// The candidate periods are stepped this finely (in values): over the ten bars between two
// stretches either side of a flagged stretch, a tenth of a value per bar adds one value.
constexpr double kPeriodStep = 0.02;
constexpr double kFlat = 1e-12;
constexpr std::ptrdiff_t kPeakReach = 2; // a multiple's own peak: within 2 values of the best

// The normalised correlation of x[0, n − lag) with x[lag, n), from prefix sums of x and x².
struct Autocorrelation {
    std::span<const float> x;
    std::vector<double> sum, squares;

    explicit Autocorrelation(std::span<const float> values) : x(values) {
        sum.assign(x.size() + 1, 0.0);
        squares.assign(x.size() + 1, 0.0);
        for (size_t i = 0; i < x.size(); ++i) {
            sum[i + 1] = sum[i] + x[i];
            squares[i + 1] = squares[i] + static_cast<double>(x[i]) * x[i];
        }
    }
    double at(size_t lag) const {
        if (lag >= x.size()) return 0.0;
        const size_t m = x.size() - lag;
        double cross = 0.0;
        for (size_t i = 0; i < m; ++i) cross += static_cast<double>(x[i]) * x[i + lag];
        const double md = static_cast<double>(m);
        const double sa = sum[m], sb = sum[x.size()] - sum[lag];
        const double va = squares[m] - sa * sa / md;
        const double vb = squares[x.size()] - squares[lag] - sb * sb / md;
        if (!(va > kFlat) || !(vb > kFlat)) return 0.0;
        return (cross - sa * sb / md) / std::sqrt(va * vb);
    }
};

// The autocorrelation of one stretch at whole lags [first, first + values.size()), read between
// whole lags by a straight line.
struct LagRange {
    size_t first = 0;
    std::vector<double> values;
    double at(double lag) const {
        const double p = lag - static_cast<double>(first);
        if (!(p >= 0.0) || p > static_cast<double>(values.size() - 1)) return 0.0;
        const auto i = static_cast<size_t>(p);
        if (i + 1 >= values.size()) return values.back();
        const double f = p - static_cast<double>(i);
        return values[i] * (1.0 - f) + values[i + 1] * f;
    }
};

} // namespace

RepeatPeriod repeatPeriod(std::span<const std::span<const float>> stretches, double guess,
                          double reach) {
    RepeatPeriod out{std::nan(""), 0.0};
    if (!(guess > 1.0) || !(reach > 0.0) || reach >= 0.5) return out;
    const double low = guess * (1.0 - reach), high = guess * (1.0 + reach);
    // Per stretch and multiple, the autocorrelation over the lags the candidates reach.
    std::vector<std::vector<LagRange>> ranges;
    for (const auto& x : stretches) {
        const Autocorrelation ac(x);
        std::vector<LagRange> multiples;
        for (int k = 1; k <= kMaxMultiples; ++k) {
            const double last = std::ceil(k * high) + 1.0;
            if (last + kMinOverlap * high > static_cast<double>(x.size())) break;
            LagRange r;
            r.first = static_cast<size_t>(std::max(1.0, std::floor(k * low) - 1.0));
            for (size_t lag = r.first; lag <= static_cast<size_t>(last); ++lag)
                r.values.push_back(ac.at(lag));
            multiples.push_back(std::move(r));
        }
        if (!multiples.empty()) ranges.push_back(std::move(multiples));
    }
    if (ranges.empty()) return out;
    double bestScore = -2.0, best = std::nan("");
    for (double p = low; p <= high; p += kPeriodStep) {
        double score = 0.0;
        for (const auto& multiples : ranges) {
            double s = 0.0;
            for (size_t k = 0; k < multiples.size(); ++k)
                s += multiples[k].at(static_cast<double>(k + 1) * p);
            score += s / static_cast<double>(multiples.size());
        }
        score /= static_cast<double>(ranges.size());
        if (score > bestScore) bestScore = score, best = p;
    }
    // Each multiple's own peak near the best period, between whole lags by a parabola, and the
    // period that fits them all: the longer multiples pin it the more finely.
    double fit = 0.0, weight = 0.0;
    for (const auto& multiples : ranges)
        for (size_t k = 0; k < multiples.size(); ++k) {
            const LagRange& r = multiples[k];
            const double m = static_cast<double>(k + 1);
            const auto centre = static_cast<std::ptrdiff_t>(std::llround(m * best)) -
                                static_cast<std::ptrdiff_t>(r.first);
            std::ptrdiff_t peak = -1;
            for (std::ptrdiff_t i = centre - kPeakReach; i <= centre + kPeakReach; ++i)
                if (i > 0 && i + 1 < static_cast<std::ptrdiff_t>(r.values.size()) &&
                    (peak < 0 ||
                     r.values[static_cast<size_t>(i)] > r.values[static_cast<size_t>(peak)]))
                    peak = i;
            if (peak < 0) continue;
            const double y0 = r.values[static_cast<size_t>(peak - 1)];
            const double y1 = r.values[static_cast<size_t>(peak)];
            const double y2 = r.values[static_cast<size_t>(peak + 1)];
            const double d = y0 - 2.0 * y1 + y2;
            if (!(d < -kFlat) || y1 < y0 || y1 < y2) continue;
            const double lag = static_cast<double>(r.first) + static_cast<double>(peak) +
                               std::clamp((y0 - y2) * 0.5 / d, -0.5, 0.5);
            fit += m * lag;
            weight += m * m;
        }
    const double refined = weight > 0.0 ? fit / weight : best;
    out.period = std::abs(refined - best) <= kPeakReach ? refined : best;
    out.score = bestScore;
    return out;
}

// Each value is shared between the two bins its phase falls between.
std::vector<double> foldPattern(std::span<const float> x, double start, double period,
                                size_t bins) {
    std::vector<double> total(bins, 0.0), weight(bins, 0.0);
    const double scale = static_cast<double>(bins) / period;
    for (size_t i = 0; i < x.size(); ++i) {
        double phase = std::fmod(start + static_cast<double>(i), period);
        if (phase < 0.0) phase += period;
        const double p = phase * scale;
        const auto k = static_cast<size_t>(p) % bins;
        const double f = p - std::floor(p);
        total[k] += (1.0 - f) * x[i];
        weight[k] += 1.0 - f;
        total[(k + 1) % bins] += f * x[i];
        weight[(k + 1) % bins] += f;
    }
    double mean = 0.0;
    for (size_t k = 0; k < bins; ++k) {
        total[k] = weight[k] > 0.0 ? total[k] / weight[k] : 0.0;
        mean += total[k];
    }
    mean /= static_cast<double>(bins);
    for (double& v : total) v -= mean;
    return total;
}

FoldedLag foldedLag(std::span<const float> a, double aStart, std::span<const float> b,
                    double bStart, double period) {
    FoldedLag out;
    if (!(period >= 4.0) || a.empty() || b.empty()) return out;
    const auto bins = static_cast<size_t>(std::floor(period));
    const std::vector<double> fa = foldPattern(a, aStart, period, bins);
    const std::vector<double> fb = foldPattern(b, bStart, period, bins);
    double na = 0.0, nb = 0.0;
    for (size_t k = 0; k < bins; ++k) na += fa[k] * fa[k], nb += fb[k] * fb[k];
    if (!(na > kFlat) || !(nb > kFlat)) return out;
    const double norm = std::sqrt(na * nb);
    std::vector<double> r(bins, 0.0);
    for (size_t lag = 0; lag < bins; ++lag) {
        double s = 0.0;
        for (size_t k = 0; k < bins; ++k) s += fa[k] * fb[(k + lag) % bins];
        r[lag] = s / norm;
    }
    const auto best = static_cast<size_t>(std::max_element(r.begin(), r.end()) - r.begin());
    double position = static_cast<double>(best);
    const double y0 = r[(best + bins - 1) % bins], y1 = r[best], y2 = r[(best + 1) % bins];
    const double d = y0 - 2.0 * y1 + y2;
    if (d < -kFlat) position += std::clamp((y0 - y2) * 0.5 / d, -0.5, 0.5);
    out.lag = std::fmod(position * period / static_cast<double>(bins) + period, period);
    out.score = y1;
    return out;
}

} // namespace quillbarrow::scan
