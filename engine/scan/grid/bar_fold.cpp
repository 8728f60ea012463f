#include "scan/grid/bar_fold.h"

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
constexpr std::ptrdiff_t kPeakReach = 2;
constexpr size_t kCoarseBins = 4; // a fold's lags searched first over sums of 4 values …
constexpr size_t kCoarsePeaks =
    3; // … then finely around the 3 best // a multiple's own peak: within 2 values of the best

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
        return finish(lag, cross);
    }

    // at(lag) for the lags [first, last], appended to `out`. The sums of a few lags run side by
    // side, as one chain of additions bounds each: every lag's products are still added in the
    // order at() adds them, so each value is the same bit for bit.
    void atLags(size_t first, size_t last, std::vector<double>& out) const {
        constexpr size_t kSide = 8;
        size_t lag = first;
        for (; lag + kSide - 1 <= last && lag + kSide - 1 < x.size(); lag += kSide) {
            double cross[kSide] = {};
            // The points every lag of the block has, then each lag's own last points.
            const size_t common = x.size() - (lag + kSide - 1);
            const float* ahead = x.data() + lag;
            for (size_t i = 0; i < common; ++i) {
                const double a = x[i];
                for (size_t j = 0; j < kSide; ++j) cross[j] += a * ahead[i + j];
            }
            for (size_t j = 0; j < kSide; ++j) {
                for (size_t i = common; i < x.size() - lag - j; ++i)
                    cross[j] += static_cast<double>(x[i]) * ahead[i + j];
                out.push_back(finish(lag + j, cross[j]));
            }
        }
        for (; lag <= last; ++lag) out.push_back(at(lag));
    }

  private:
    // The correlation at `lag` (below x.size()) from the sum of its products.
    double finish(size_t lag, double cross) const {
        const size_t m = x.size() - lag;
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

// Σ a[k]·b[(k + lag) mod n] over k in order, for lag < n: the wrap-around taken as the second of
// two runs, where a remainder per product would cost more than the product.
double circularProduct(const std::vector<double>& a, const std::vector<double>& b, size_t lag) {
    const size_t n = a.size();
    double s = 0.0;
    for (size_t k = 0; k + lag < n; ++k) s += a[k] * b[k + lag];
    for (size_t k = n - lag; k < n; ++k) s += a[k] * b[k + lag - n];
    return s;
}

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
            ac.atLags(r.first, static_cast<size_t>(last), r.values);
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
    std::vector<double> r(bins, std::nan(""));
    const auto at = [&](size_t lag) {
        lag %= bins;
        if (std::isnan(r[lag])) r[lag] = circularProduct(fa, fb, lag) / norm;
        return r[lag];
    };
    // Every lag of folds a few thousand values long costs millions of products: the lags are
    // searched on folds summed over a few values first, then finely around the best few.
    const size_t coarse = bins / kCoarseBins;
    std::vector<double> ca(coarse, 0.0), cb(coarse, 0.0), cr(coarse, 0.0);
    for (size_t k = 0; k < coarse * kCoarseBins; ++k) {
        ca[k / kCoarseBins] += fa[k];
        cb[k / kCoarseBins] += fb[k];
    }
    for (size_t lag = 0; lag < coarse; ++lag) cr[lag] = circularProduct(ca, cb, lag);
    std::vector<size_t> peaks;
    for (size_t lag = 0; lag < coarse; ++lag)
        if (cr[lag] >= cr[(lag + coarse - 1) % coarse] && cr[lag] >= cr[(lag + 1) % coarse])
            peaks.push_back(lag);
    std::sort(peaks.begin(), peaks.end(),
              [&](size_t x, size_t y) { return cr[x] > cr[y] || (cr[x] == cr[y] && x < y); });
    if (peaks.size() > kCoarsePeaks) peaks.resize(kCoarsePeaks);
    size_t best = 0;
    double bestScore = -2.0;
    for (size_t peak : peaks)
        for (size_t d = 0; d <= 4 * kCoarseBins; ++d) {
            const size_t lag = (peak * kCoarseBins + bins + d - 2 * kCoarseBins) % bins;
            if (at(lag) > bestScore || (at(lag) == bestScore && lag < best))
                bestScore = at(lag), best = lag;
        }
    // A fold too short to sum is searched whole.
    if (peaks.empty())
        for (size_t lag = 0; lag < bins; ++lag)
            if (at(lag) > bestScore) bestScore = at(lag), best = lag;
    double position = static_cast<double>(best);
    const double y0 = at(best + bins - 1), y1 = at(best), y2 = at(best + 1);
    const double d = y0 - 2.0 * y1 + y2;
    if (d < -kFlat) position += std::clamp((y0 - y2) * 0.5 / d, -0.5, 0.5);
    out.lag = std::fmod(position * period / static_cast<double>(bins) + period, period);
    out.score = y1;
    out.still = at(0);
    return out;
}

} // namespace quillbarrow::scan
