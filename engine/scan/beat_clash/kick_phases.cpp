/*
 * Measures in what share of the beats each place of the beat holds a kick, then picks the two
 * fullest places that lie well apart. foldKicks tries several beat lengths through occupancyOf,
 * keeps the fold with the fullest place and reads its main and second places from it.
 * sideOccupancy looks for that same spacing in another stretch's fold; this works across folds
 * because an offset is relative to each fold's own main place.
 */
#include "scan/beat_clash/kick_phases.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quillbarrow::scan {
namespace {

using namespace clashrules;

// The % of a negative number is negative or zero, hence the added turn: −1 gives 31.
int wrap(int bin) {
    return ((bin % kPhaseBins) + kPhaseBins) % kPhaseBins;
}

int circularDistance(int a, int b) {
    const int d = std::abs(wrap(a - b));
    return std::min(d, kPhaseBins - d);
}

// For each place, the share of the beats of [from, to) (those the stretch touches, counted on
// `beat` seconds from 0) holding a kick within kPhaseSpreadBins of it.
std::array<double, kPhaseBins> occupancyOf(const std::vector<KickOnset>& kicks, double beat,
                                           double from, double to) {
    const auto first = static_cast<int64_t>(std::floor(from / beat));
    // Beats partly inside the stretch count too: with a 0.5 s beat, 20 to 28 s covers beats 40 to
    // 55, sixteen in all.
    const auto last = std::max(first, static_cast<int64_t>(std::ceil(to / beat)) - 1);
    // Flags rather than counts, so two kicks near one place in the same beat hold it once.
    std::vector<std::array<bool, kPhaseBins>> held(static_cast<size_t>(last - first + 1));
    for (const KickOnset& k : kicks) {
        const double beats = k.seconds / beat;
        const auto index = static_cast<int64_t>(std::floor(beats));
        if (index < first || index > last) continue;
        const int place = wrap(static_cast<int>((beats - std::floor(beats)) * kPhaseBins));
        for (int d = -kPhaseSpreadBins; d <= kPhaseSpreadBins; ++d)
            held[static_cast<size_t>(index - first)][static_cast<size_t>(wrap(place + d))] = true;
    }
    std::array<double, kPhaseBins> occupancy{};
    for (const auto& beatHeld : held)
        for (int b = 0; b < kPhaseBins; ++b)
            occupancy[static_cast<size_t>(b)] += beatHeld[static_cast<size_t>(b)] ? 1.0 : 0.0;
    for (double& o : occupancy) o /= static_cast<double>(held.size());
    return occupancy;
}

} // namespace

KickPhases foldKicks(const std::vector<KickOnset>& kicks, double bpm, double from, double to,
                     size_t minKicks) {
    KickPhases out;
    if (!(bpm > 0.0) || !(to > from) || kicks.size() < minKicks) return out;
    // The beat whose fold has one place held in the most beats is the stretch's own.
    double bestHeld = -1.0;
    for (int step = -kTempoSearchSteps; step <= kTempoSearchSteps; ++step) {
        const double beat =
            60.0 /
            (bpm * (1.0 + kTempoSearchFraction * step / static_cast<double>(kTempoSearchSteps)));
        const auto occupancy = occupancyOf(kicks, beat, from, to);
        const double most = *std::max_element(occupancy.begin(), occupancy.end());
        // On ties the first fold tried, the slowest tempo, stays.
        if (most > bestHeld) bestHeld = most, out.occupancy = occupancy, out.beat = beat;
    }
    out.read = true;
    const auto& occ = out.occupancy;
    // A steady kick in bin 5 fills 4, 5 and 6 alike and the first maximum is taken, here 4. The
    // second place is picked the same way, so kicks in bins 5 and 21 give 4 and 20, still 16
    // apart.
    out.main = static_cast<int>(std::max_element(occ.begin(), occ.end()) - occ.begin());
    int second = -1;
    for (int b = 0; b < kPhaseBins; ++b)
        if (circularDistance(b, out.main) >= kMinPhaseDistanceBins &&
            (second < 0 || occ[static_cast<size_t>(b)] > occ[static_cast<size_t>(second)]))
            second = b;
    out.mainOccupancy = occ[static_cast<size_t>(out.main)];
    out.secondOccupancy = occ[static_cast<size_t>(second)];
    int offset = wrap(second - out.main);
    // Offsets end up in −15 … 16: a main place of 2 and a second of 30 give 28, stored as −4.
    if (offset > kPhaseBins / 2) offset -= kPhaseBins;
    out.offset = offset;
    return out;
}

double sideOccupancy(const KickPhases& side, int offset) {
    if (!side.read) return 0.0;
    double most = 0.0;
    for (const int sign : {1, -1})
        for (int d = -kPhaseSpreadBins; d <= kPhaseSpreadBins; ++d)
            most = std::max(
                most, side.occupancy[static_cast<size_t>(wrap(side.main + sign * offset + d))]);
    return most;
}

} // namespace quillbarrow::scan
