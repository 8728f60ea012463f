#include "scan/beat_profile.h"

#include <cmath>

namespace quillbarrow::scan {

double profileLag(const BeatProfile& earlier, const BeatProfile& later) {
    const size_t n = earlier.average.size();
    if (n == 0 || later.average.empty() || !(earlier.beat > 0.0)) return 0.0;
    // Both profiles on the phase circle of `earlier`, as deviations from their means.
    std::vector<double> a(n, 0.0), b(n, 0.0);
    std::vector<int> counts(n, 0);
    double meanA = 0.0;
    for (double v : earlier.average) meanA += v;
    meanA /= static_cast<double>(n);
    for (size_t s = 0; s < n; ++s) a[s] = earlier.average[s] - meanA;
    const double shift = static_cast<double>(later.origin) - static_cast<double>(earlier.origin);
    for (size_t s = 0; s < later.average.size(); ++s) {
        double phase = std::fmod(shift + static_cast<double>(s), earlier.beat);
        if (phase < 0.0) phase += earlier.beat;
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
    if (filled == 0) return 0.0;
    meanB /= static_cast<double>(filled);
    for (size_t r = 0; r < n; ++r) b[r] = counts[r] > 0 ? b[r] - meanB : 0.0;

    // Shifts in the order 0, 1, −1, 2, −2 …, so that ties keep the smallest.
    double best = 0.0;
    double bestLag = 0.0;
    bool any = false;
    const long half = static_cast<long>(n / 2);
    for (long k = 0; k <= 2 * half; ++k) {
        const long lag = k % 2 ? (k + 1) / 2 : -(k / 2);
        const size_t offset = static_cast<size_t>(
            (lag % static_cast<long>(n) + static_cast<long>(n)) % static_cast<long>(n));
        double c = 0.0;
        for (size_t s = 0; s + offset < n; ++s) c += a[s] * b[s + offset];
        for (size_t s = n - offset; s < n; ++s) c += a[s] * b[s + offset - n];
        if (!any || c > best) {
            best = c;
            bestLag = static_cast<double>(lag);
            any = true;
        }
    }
    return any && best > 0.0 ? bestLag : 0.0;
}

} // namespace quillbarrow::scan
