#include "scan/clash_added_phase.h"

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

// The share of the phase around bin `centre` (it and its neighbours).
double around(const std::vector<double>& shares, int centre, int bins) {
    double sum = 0.0;
    for (int d = -1; d <= 1; ++d) sum += shares[static_cast<size_t>((centre + d + bins) % bins)];
    return sum;
}

} // namespace

std::vector<double> phaseWeights(const std::vector<OnsetPeak>& peaks, double beat, int bins) {
    std::vector<double> weights(static_cast<size_t>(std::max(bins, 0)), 0.0);
    if (bins < 1 || !(beat > 0.0)) return weights;
    for (const OnsetPeak& p : peaks)
        weights[static_cast<size_t>(binOf(p.position, beat, bins))] += p.value;
    return weights;
}

std::vector<double> phaseShares(const std::vector<float>& envelope, size_t first, size_t end,
                                double beat, int bins) {
    std::vector<OnsetPeak> peaks;
    stretchPeaks(envelope, first, end, peaks);
    std::vector<double> shares = phaseWeights(peaks, beat, bins);
    double total = 0.0;
    for (const OnsetPeak& p : peaks) total += p.value;
    if (total > 0.0)
        for (double& s : shares) s /= total;
    return shares;
}

bool secondPhaseAdded(const std::vector<float>& envelope, size_t first, size_t end, double beat,
                      int bins, int mainBin, int secondBin, double u) {
    if (!(u > 0.0) || bins < 1 || end <= first) return false;
    const auto window = phaseShares(envelope, first, end, beat, bins);
    const double second = around(window, secondBin, bins);
    const double main = around(window, mainBin, bins);
    if (!(second > 0.0)) return false;
    const auto side = [&](double from, double to) {
        const double length = static_cast<double>(envelope.size()) * u;
        from = std::max(0.0, from), to = std::min(length, to);
        if (to - from < kMinSideSeconds) return false;
        const auto shares = phaseShares(envelope, static_cast<size_t>(from / u),
                                        static_cast<size_t>(to / u), beat, bins);
        return around(shares, secondBin, bins) < kMissingShare * second &&
               around(shares, mainBin, bins) >= kKeptShare * main;
    };
    const double start = static_cast<double>(first) * u, stop = static_cast<double>(end) * u;
    return side(start - kGapSeconds - kSideSeconds, start - kGapSeconds) ||
           side(stop + kGapSeconds, stop + kGapSeconds + kSideSeconds);
}

} // namespace quillbarrow::scan
