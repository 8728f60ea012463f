/*
 * Folds the onset peaks of a stretch onto the bins of one beat and compares the window's phases
 * with those of the music either side. secondPhaseAdded drives it: phaseShares folds the window,
 * sideShares folds both sides the same way, and shareAround reads a phase out of each result.
 * Shares rather than raw weights are compared, so a side of another length or loudness can still
 * be held against the window.
 */
#include "scan/clash/clash_added_phase.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::scan {
namespace {

constexpr double kSideSeconds = 16.0; // each side read over 16 s …
constexpr double kGapSeconds = 4.0;   // … 4 s clear of the window
constexpr double kMinSideSeconds = 8.0;
// The added phase holds under half its share of the window on the side it is missing from; the
// track's own phase keeps at least half of its share there (another deck's hits in the window
// take part of the weight from it).
constexpr double kMissingShare = 0.5;
constexpr double kKeptShare = 0.5;

} // namespace

double shareAround(const std::vector<double>& shares, int centre, int bins) {
    double sum = 0.0;
    // Adding `bins` before the remainder wraps the bin below 0 to the top: of 64 bins, centre 0
    // reads 63, 0 and 1.
    for (int d = -1; d <= 1; ++d) sum += shares[static_cast<size_t>((centre + d + bins) % bins)];
    return sum;
}

std::vector<double> phaseWeights(const std::vector<OnsetPeak>& peaks, double beat, int bins) {
    std::vector<double> weights(static_cast<size_t>(std::max(bins, 0)), 0.0);
    // The negated test also turns away a NaN beat; the caller then gets zeros, or an empty vector
    // when `bins` is under 1.
    if (bins < 1 || !(beat > 0.0)) return weights;
    for (const OnsetPeak& p : peaks)
        weights[static_cast<size_t>(binOf(p.position, beat, bins))] += p.value;
    return weights;
}

std::vector<double> phaseShares(std::span<const float> envelope, size_t first, size_t end,
                                double beat, int bins) {
    std::vector<OnsetPeak> peaks;
    stretchPeaks(envelope, first, end, peaks);
    std::vector<double> shares = phaseWeights(peaks, beat, bins);
    double total = 0.0;
    for (const OnsetPeak& p : peaks) total += p.value;
    // A stretch without peaks keeps its zeros instead of dividing by 0.
    if (total > 0.0)
        for (double& s : shares) s /= total;
    return shares;
}

SideShares sideShares(const std::vector<float>& envelope, size_t first, size_t end, double beat,
                      int bins, double u) {
    const double length = static_cast<double>(envelope.size()) * u;
    const auto shares = [&](double from, double to) {
        // Cut first, measured after: for a window starting at 10 s the side before is cut to 0–6 s
        // and dropped, while at 12 s it is 0–8 s and just long enough.
        from = std::max(0.0, from), to = std::min(length, to);
        if (to - from < kMinSideSeconds) return std::vector<double>{};
        return phaseShares(envelope, static_cast<size_t>(from / u), static_cast<size_t>(to / u),
                           beat, bins);
    };
    const double start = static_cast<double>(first) * u, stop = static_cast<double>(end) * u;
    return {shares(start - kGapSeconds - kSideSeconds, start - kGapSeconds),
            shares(stop + kGapSeconds, stop + kGapSeconds + kSideSeconds)};
}

bool secondPhaseAdded(const std::vector<float>& envelope, size_t first, size_t end, double beat,
                      int bins, int mainBin, int secondBin, double u) {
    if (!(u > 0.0) || bins < 1 || end <= first) return false;
    const auto window = phaseShares(envelope, first, end, beat, bins);
    const double second = shareAround(window, secondBin, bins);
    const double main = shareAround(window, mainBin, bins);
    // With no weight in the phase, no side could hold less than half of it, so the sides are not
    // read.
    if (!(second > 0.0)) return false;
    const auto lacksSecond = [&](const std::vector<double>& side) {
        // The empty test must come first, as shareAround would index into nothing. With 0.20 of
        // the window in the second phase and 0.40 in the main one, a side must hold under 0.10 and
        // at least 0.20.
        return !side.empty() && shareAround(side, secondBin, bins) < kMissingShare * second &&
               shareAround(side, mainBin, bins) >= kKeptShare * main;
    };
    const SideShares sides = sideShares(envelope, first, end, beat, bins, u);
    return lacksSecond(sides.before) || lacksSecond(sides.after);
}

} // namespace quillbarrow::scan
