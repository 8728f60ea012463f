#include "scan/clash/clash_grid.h"

#include "scan/scan_types.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace quillbarrow::scan {
namespace {

constexpr double kSideSeconds = 16.0;   // each side read over 16 s …
constexpr double kGapSeconds = 4.0;     // … 4 s clear of the stretch (half a clash window)
constexpr double kMinSideSeconds = 8.0; // a side cut short by the audio's edge, from this long
constexpr size_t kBeatBins = 48;        // kHalfBeatMoveBeats is 20 of them
constexpr size_t kBarBins = 4 * kBeatBins;
constexpr int kMaxLagBins = static_cast<int>(kBeatBins / 2);
constexpr int kCarriedSlackBins = static_cast<int>(kCarriedSlackBeats * kBeatBins);
// Bars either side of a transition made on the beat match at 0.6–0.98 on one grid; across one
// made half a beat out, at −0.2–0.35 on it and 0.55–0.95 half a beat on.
constexpr double kKeptMatch = 0.6;
constexpr double kLostMatch = 0.3;
constexpr double kMovedMatch = 0.6;
// Over a transition's overlap, bars moved half a beat match this much better than kept ones.
constexpr double kLeanMargin = 0.25;
// The stretch's beat folded above both sides: 0.001–0.065 over the bass swaps and filter sweeps
// of tracks on one grid, 0.1 and more where another track's drums sound a third of a beat off
// (but as little as 0.016 where a breakbeat's own syncopation covers them).
constexpr double kAddedPhases = 0.06;
// A tempo within this factor of another lies in its octave.
constexpr double kOctaveSpan = 1.5;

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

bool gridMoved(const GridAcross& grid, double minStepPercent, double maxStepPercent) {
    if (!grid.read) return false;
    const double step = std::abs(grid.tempoStep) * 100.0;
    if (step >= minStepPercent && step < maxStepPercent) return true;
    return std::abs(grid.tempoStep) < kOneTempoStep && grid.keptMatch < kLostMatch &&
           grid.movedMatch >= kMovedMatch && std::abs(grid.movedBeats) >= kHalfBeatMoveBeats;
}

bool gridLeansHalfABeatOn(const GridAcross& grid) {
    return grid.read && std::abs(grid.tempoStep) < kOneTempoStep &&
           grid.movedMatch >= kMovedMatch && std::abs(grid.movedBeats) >= kHalfBeatMoveBeats &&
           grid.movedMatch - grid.keptMatch >= kLeanMargin;
}

double halfBeatLean(const std::vector<float>& envelope, size_t origin, double u, double start,
                    double end, const std::vector<double>& windowTempos) {
    constexpr double kUnread = -2.0;
    if (!(u > 0.0) || windowTempos.empty() || !(end > start)) return kUnread;
    const double beforeTo = start - kGapSeconds, beforeFrom = beforeTo - kSideSeconds;
    const double afterFrom = end + kGapSeconds, afterTo = afterFrom + kSideSeconds;
    const double from = static_cast<double>(origin) * u;
    const double to = static_cast<double>(origin + envelope.size()) * u;
    if (beforeFrom < from || afterTo > to) return kUnread;
    const double tempoBefore = windowTempoAt(windowTempos, (beforeFrom + beforeTo) / 2.0);
    const double tempoAfter = windowTempoAt(windowTempos, (afterFrom + afterTo) / 2.0);
    if (!(tempoBefore > 0.0) || !(tempoAfter > 0.0) ||
        std::abs(tempoAfter / tempoBefore - 1.0) >= kOneTempoStep)
        return kUnread;
    const double bar = 480.0 / (tempoBefore + tempoAfter) / u;
    const auto before = folded<kBarBins>(envelope, u, beforeFrom, beforeTo, bar, origin);
    const auto after = folded<kBarBins>(envelope, u, afterFrom, afterTo, bar, origin);
    // A bin either way: the tempo read carries the grid over the 36 s between the sides' middles
    // to within about that.
    const auto bestNear = [&](int lag) {
        double best = -1.0;
        for (int d = -1; d <= 1; ++d) best = std::max(best, matchAt(before, after, lag + d));
        return best;
    };
    constexpr int kHalfBeat = static_cast<int>(kBeatBins / 2);
    return std::max(bestNear(kHalfBeat), bestNear(-kHalfBeat)) - bestNear(0);
}

bool gridKeptNothingAdded(const GridAcross& grid) {
    if (grid.oneSide) return grid.addedPhases < kAddedPhases;
    return grid.read && std::abs(grid.tempoStep) < kOneTempoStep &&
           grid.carriedMatch >= kKeptMatch && grid.addedPhases < kAddedPhases;
}

std::vector<double> inOctaveOf(const std::vector<double>& tempos, double reference) {
    std::vector<double> out = tempos;
    for (double& t : out) {
        if (!(t > 0.0)) continue;
        while (t > reference * kOctaveSpan) t /= 2.0;
        while (t < reference / kOctaveSpan) t *= 2.0;
    }
    return out;
}

} // namespace quillbarrow::scan
