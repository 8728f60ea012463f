#include "scan/grid/grid_across.h"

#include "analysis/envelopes.h"

#include "scan/scan_types.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace quillbarrow::scan {
namespace {

constexpr double kRiseSeconds = 0.03;   // the envelope compares energy this far apart
constexpr double kSideSeconds = 16.0;   // each side read over 16 s …
constexpr double kGapSeconds = 4.0;     // … 4 s clear of the stretch (half a clash window)
constexpr double kMinSideSeconds = 8.0; // a side cut short by the audio's edge, from this long
constexpr size_t kBeatBins = 48;
constexpr size_t kBarBins = 4 * kBeatBins;
constexpr int kMaxLagBins = static_cast<int>(kBeatBins / 2);
constexpr int kCarriedSlackBins = static_cast<int>(kCarriedSlackBeats * kBeatBins);

// The envelope over [from, to) seconds folded on `period` values, each bin's mean over the
// mean of all bins (all 0 when the stretch is silent). Coarse bins rather than a profile value
// by value (as the timing-jump windows compare): the sides lie 30 s and more apart, over which
// the tempo read (good to about 0.05 %) moves the grid by a few hundredths of a beat.
// `origin` is the index of the audio's value that `envelope` starts with.
template <size_t N>
std::array<double, N> folded(const std::vector<float>& envelope, double u, double from, double to,
                             double period, size_t origin = 0) {
    std::array<double, N> means = foldedMeans<N>(envelope, u, from, to, period, origin);
    double mean = 0.0;
    for (const double v : means) mean += v / N;
    for (double& v : means) v = mean > 0.0 ? v / mean : 0.0;
    return means;
}

// The correlation of two folds (deviations from their mean of 1) with `b` moved `lag` bins.
template <size_t N>
double matchAt(const std::array<double, N>& a, const std::array<double, N>& b, int lag) {
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (size_t k = 0; k < N; ++k) {
        const double x = a[k] - 1.0;
        const double y = b[(k + static_cast<size_t>(lag + static_cast<int>(N))) % N] - 1.0;
        ab += x * y, aa += x * x, bb += y * y;
    }
    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : 0.0;
}

} // namespace

namespace {

// The stretch's beat folded above the sides given (mean excess over the higher side, a bin
// either way).
double addedAbove(const std::vector<float>& envelope, double u, double start, double end,
                  double beat, const std::vector<std::pair<double, double>>& sides, size_t origin) {
    const auto stretch = folded<kBeatBins>(envelope, u, start, end, beat, origin);
    std::vector<std::array<double, kBeatBins>> folds;
    for (const auto& [from, to] : sides)
        folds.push_back(folded<kBeatBins>(envelope, u, from, to, beat, origin));
    double added = 0.0;
    for (size_t k = 0; k < kBeatBins; ++k) {
        double top = 0.0;
        for (const auto& side : folds)
            for (const size_t j : {k + kBeatBins - 1, k, k + 1})
                top = std::max(top, side[j % kBeatBins]);
        added += std::max(0.0, stretch[k] - top);
    }
    return added / kBeatBins;
}

} // namespace

GridAcross readGridAcross(const std::vector<float>& envelope, double u, double start, double end,
                          const std::vector<double>& windowTempos, size_t origin) {
    GridAcross grid;
    if (!(u > 0.0) || windowTempos.empty() || !(end > start)) return grid;
    const double audio = static_cast<double>(envelope.size() + origin) * u;
    const double beforeTo = start - kGapSeconds;
    const double beforeFrom = std::max(static_cast<double>(origin) * u, beforeTo - kSideSeconds);
    const double afterFrom = end + kGapSeconds;
    const double afterTo = std::min(audio, afterFrom + kSideSeconds);
    const bool haveBefore = beforeTo - beforeFrom >= kMinSideSeconds;
    const bool haveAfter = afterTo - afterFrom >= kMinSideSeconds;
    const double tempoBefore = windowTempoAt(windowTempos, (beforeFrom + beforeTo) / 2.0);
    const double tempoAfter = windowTempoAt(windowTempos, (afterFrom + afterTo) / 2.0);
    if (haveBefore != haveAfter) {
        const double tempo = haveBefore ? tempoBefore : tempoAfter;
        if (!(tempo > 0.0)) return grid;
        grid.oneSide = true;
        grid.addedPhases = addedAbove(
            envelope, u, start, end, 60.0 / tempo / u,
            {haveBefore ? std::pair{beforeFrom, beforeTo} : std::pair{afterFrom, afterTo}}, origin);
        return grid;
    }
    if (!haveBefore || !(tempoBefore > 0.0) || !(tempoAfter > 0.0)) return grid;
    grid.read = true;
    grid.tempoStep = tempoAfter / tempoBefore - 1.0;
    // One beat for both sides: across a tempo step the bars match on neither, as they should.
    const double beat = 120.0 / (tempoBefore + tempoAfter) / u;
    const auto barsBefore = folded<kBarBins>(envelope, u, beforeFrom, beforeTo, 4.0 * beat, origin);
    const auto barsAfter = folded<kBarBins>(envelope, u, afterFrom, afterTo, 4.0 * beat, origin);
    grid.keptMatch = matchAt(barsBefore, barsAfter, 0);
    grid.movedMatch = grid.keptMatch;
    grid.carriedMatch = grid.keptMatch;
    for (int lag = -kMaxLagBins; lag <= kMaxLagBins; ++lag) {
        const double m = matchAt(barsBefore, barsAfter, lag);
        if (m > grid.movedMatch) {
            grid.movedMatch = m;
            grid.movedBeats = static_cast<double>(lag) / kBeatBins;
        }
        if (std::abs(lag) <= kCarriedSlackBins) grid.carriedMatch = std::max(grid.carriedMatch, m);
    }
    grid.addedPhases = addedAbove(envelope, u, start, end, beat,
                                  {{beforeFrom, beforeTo}, {afterFrom, afterTo}}, origin);
    return grid;
}

std::vector<float> twoBandOnsetEnvelope(const PlanarChannels& channels, uint32_t rate,
                                        int32_t hop) {
    if (channels.empty() || rate == 0 || hop < 1) return {};
    const double hopSeconds = static_cast<double>(hop) / rate;
    const auto riseHops =
        static_cast<int32_t>(std::max(1.0, std::round(kRiseSeconds / hopSeconds)));
    return lowBandEnvelope(channels, rate, 0, static_cast<int64_t>(channels[0].size()), hop,
                           riseHops, false);
}

} // namespace quillbarrow::scan
