/*
 * Finds how far one folded beat profile must be shifted to line up with another, and how well the
 * two then agree. Each public function first calls foldOnto, which puts both profiles on the
 * earlier one's phase circle with their means removed, and then scores shifts with correlationAt.
 * profileLag scores every shift in range, while profileLagCoarseToFine scores summed runs first
 * and refines around the best. A lag from either can be passed to profileMatch, which scales the
 * score to a coefficient.
 */
#include "scan/beat_profile.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::scan {
namespace {

// Both profiles on the phase circle of `earlier`, as deviations from their means; empty when
// either cannot be compared.
struct Folded {
    // Equal in length and indexed by the same phase, which correlationAt relies on.
    std::vector<double> a, b;
};

Folded foldOnto(const BeatProfile& earlier, const BeatProfile& later) {
    const size_t n = earlier.average.size();
    if (n == 0 || later.average.empty() || !(earlier.beat > 0.0)) return {};
    std::vector<double> a(n, 0.0), b(n, 0.0);
    std::vector<int> counts(n, 0);
    double meanA = 0.0;
    for (double v : earlier.average) meanA += v;
    meanA /= static_cast<double>(n);
    for (size_t s = 0; s < n; ++s) a[s] = earlier.average[s] - meanA;
    // Converted before subtracting, since the origins are unsigned and `later` may start first.
    const double shift = static_cast<double>(later.origin) - static_cast<double>(earlier.origin);
    for (size_t s = 0; s < later.average.size(); ++s) {
        double phase = std::fmod(shift + static_cast<double>(s), earlier.beat);
        // fmod keeps the sign of its first argument: with a beat of 20, a shift of −3 becomes
        // phase 17.
        if (phase < 0.0) phase += earlier.beat;
        // Rounding can reach n just before the beat ends; the modulo brings that back to place 0.
        const size_t r = static_cast<size_t>(std::llround(phase)) % n;
        b[r] += later.average[s];
        ++counts[r];
    }
    double meanB = 0.0;
    size_t filled = 0;
    for (size_t r = 0; r < n; ++r)
        if (counts[r] > 0) {
            b[r] /= counts[r];
            meanB += b[r];
            ++filled;
        }
    if (filled == 0) return {};
    meanB /= static_cast<double>(filled);
    // A place no later value fell on is set to the mean, so it adds nothing to a correlation.
    for (size_t r = 0; r < n; ++r) b[r] = counts[r] > 0 ? b[r] - meanB : 0.0;
    return {std::move(a), std::move(b)};
}

// Σ a[s] · b[s + lag], circularly.
double correlationAt(const Folded& f, long lag) {
    const size_t n = f.a.size();
    // Brings a negative lag into 0 … n − 1: −3 on 20 values becomes 17.
    const size_t offset = static_cast<size_t>((lag % static_cast<long>(n) + static_cast<long>(n)) %
                                              static_cast<long>(n));
    double c = 0.0;
    for (size_t s = 0; s + offset < n; ++s) c += f.a[s] * f.b[s + offset];
    for (size_t s = n - offset; s < n; ++s) c += f.a[s] * f.b[s + offset - n];
    return c;
}

} // namespace

double profileLag(const BeatProfile& earlier, const BeatProfile& later, size_t maxLag) {
    const Folded f = foldOnto(earlier, later);
    const size_t n = f.a.size();
    if (n == 0) return 0.0;
    // Shifts in the order 0, 1, −1, 2, −2 …, so that ties keep the smallest.
    double best = 0.0;
    double bestLag = 0.0;
    bool any = false;
    const long half = static_cast<long>(std::min(n / 2, maxLag));
    for (long k = 0; k <= 2 * half; ++k) {
        const long lag = k % 2 ? (k + 1) / 2 : -(k / 2);
        const double c = correlationAt(f, lag);
        if (!any || c > best) {
            best = c;
            bestLag = static_cast<double>(lag);
            any = true;
        }
    }
    // Flat profiles correlate at 0 for every shift, and a best match that is not positive is no
    // match, so both give no lag.
    return any && best > 0.0 ? bestLag : 0.0;
}

double profileLagCoarseToFine(const BeatProfile& earlier, const BeatProfile& later, size_t maxLag,
                              size_t step) {
    const Folded f = foldOnto(earlier, later);
    const size_t n = f.a.size();
    if (n == 0) return 0.0;
    step = std::max<size_t>(1, step);
    const long reach = static_cast<long>(std::min(n / 2, maxLag));
    // Coarse: both profiles summed over runs of `step` values, every shift of whole runs.
    const size_t coarse = (n + step - 1) / step;
    Folded c{std::vector<double>(coarse, 0.0), std::vector<double>(coarse, 0.0)};
    for (size_t s = 0; s < n; ++s) {
        c.a[s / step] += f.a[s];
        c.b[s / step] += f.b[s];
    }
    // Rounded up so the runs cover the whole reach: with n = 480, step = 8 and a reach of 100,
    // this is 13 runs either way.
    const long coarseReach =
        std::min(static_cast<long>(coarse / 2),
                 (reach + static_cast<long>(step) - 1) / static_cast<long>(step));
    long coarseBest = 0;
    double best = 0.0;
    for (long k = 0; k <= 2 * coarseReach; ++k) {
        const long lag = k % 2 ? (k + 1) / 2 : -(k / 2);
        const double value = correlationAt(c, lag);
        if (k == 0 || value > best) {
            best = value;
            coarseBest = lag;
        }
    }
    // Fine: every shift within one run of the coarse best, the smallest on ties.
    const long centre = coarseBest * static_cast<long>(step);
    // The clamp matters at the ends: in that example a coarse best of 13 centres on 104, and
    // shifts 96 to 100 are tried.
    const long from = std::max(-reach, centre - static_cast<long>(step));
    const long to = std::min(reach, centre + static_cast<long>(step));
    // Starts afresh because `best` still holds a score of summed runs, which cannot be compared
    // with one of single values.
    bool any = false;
    long bestLag = 0;
    for (long lag = from; lag <= to; ++lag) {
        const double value = correlationAt(f, lag);
        // Shifts run upwards here, not outwards from 0, so ties need the explicit size test;
        // between −3 and 3 the earlier, −3, stays.
        if (!any || value > best || (value == best && std::abs(lag) < std::abs(bestLag))) {
            best = value;
            bestLag = lag;
            any = true;
        }
    }
    return any && best > 0.0 ? static_cast<double>(bestLag) : 0.0;
}

double profileMatch(const BeatProfile& earlier, const BeatProfile& later, double lag) {
    const Folded f = foldOnto(earlier, later);
    if (f.a.empty()) return 0.0;
    double aa = 0.0, bb = 0.0;
    for (size_t s = 0; s < f.a.size(); ++s) {
        aa += f.a[s] * f.a[s];
        bb += f.b[s] * f.b[s];
    }
    if (!(aa > 0.0) || !(bb > 0.0)) return 0.0;
    // A circular shift leaves the sum of squares unchanged, so one scale serves any lag.
    // Fractional lags are rounded to a whole value first.
    return correlationAt(f, std::lround(lag)) / std::sqrt(aa * bb);
}

} // namespace quillbarrow::scan
