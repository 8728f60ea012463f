#include "scan/beat_clash/kick_phases.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quillbarrow::scan {
namespace {

using namespace clashrules;

int wrap(int bin) {
    return ((bin % kPhaseBins) + kPhaseBins) % kPhaseBins;
}

int circularDistance(int a, int b) {
    const int d = std::abs(wrap(a - b));
    return std::min(d, kPhaseBins - d);
}

// The spread weights of the kicks folded on `beat` seconds.
std::array<double, kPhaseBins> spreadProfile(const std::vector<KickOnset>& kicks, double beat) {
    std::array<double, kPhaseBins> bins{};
    for (const KickOnset& k : kicks) {
        const double phase = k.seconds / beat - std::floor(k.seconds / beat);
        bins[static_cast<size_t>(wrap(static_cast<int>(phase * kPhaseBins)))] += k.weight;
    }
    std::array<double, kPhaseBins> spread{};
    for (int b = 0; b < kPhaseBins; ++b)
        for (int d = -kPhaseSpreadBins; d <= kPhaseSpreadBins; ++d)
            spread[static_cast<size_t>(b)] += bins[static_cast<size_t>(wrap(b + d))];
    return spread;
}

} // namespace

KickPhases foldKicks(const std::vector<KickOnset>& kicks, double bpm, size_t minKicks) {
    KickPhases out;
    if (!(bpm > 0.0) || kicks.size() < minKicks) return out;
    // The beat whose fold gathers the most weight into one phase is the stretch's own.
    double bestWeight = -1.0;
    std::array<double, kPhaseBins> best{};
    for (int step = -kTempoSearchSteps; step <= kTempoSearchSteps; ++step) {
        const double beat =
            60.0 /
            (bpm * (1.0 + kTempoSearchFraction * step / static_cast<double>(kTempoSearchSteps)));
        const auto spread = spreadProfile(kicks, beat);
        const double heaviest = *std::max_element(spread.begin(), spread.end());
        if (heaviest > bestWeight) bestWeight = heaviest, best = spread, out.beat = beat;
    }
    if (!(bestWeight > 0.0)) return out;
    out.read = true;
    out.main = static_cast<int>(std::max_element(best.begin(), best.end()) - best.begin());
    int second = -1;
    for (int b = 0; b < kPhaseBins; ++b)
        if (circularDistance(b, out.main) >= kMinPhaseDistanceBins &&
            (second < 0 || best[static_cast<size_t>(b)] > best[static_cast<size_t>(second)]))
            second = b;
    for (int b = 0; b < kPhaseBins; ++b)
        out.profile[static_cast<size_t>(b)] = best[static_cast<size_t>(b)] / bestWeight;
    out.share = out.profile[static_cast<size_t>(second)];
    int offset = wrap(second - out.main);
    if (offset > kPhaseBins / 2) offset -= kPhaseBins;
    out.offset = offset;
    return out;
}

bool holdsPhase(const KickPhases& side, int offset, double share) {
    if (!side.read) return false;
    for (const int sign : {1, -1})
        for (int d = -kPhaseSpreadBins; d <= kPhaseSpreadBins; ++d)
            if (side.profile[static_cast<size_t>(wrap(side.main + sign * offset + d))] >= share)
                return true;
    return false;
}

} // namespace quillbarrow::scan
