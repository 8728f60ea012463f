/*
 * Turns the audio's rises above 2200 Hz into onsets, lets the caller adjust them, and scores their
 * lean to the half beat across a stretch.
 */
#include "scan/clash/clash_hats_grid.h"

#include "scan/clash/clash_grid.h"
#include "scan/clash/clash_hits.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::scan {

double hatsHalfBeatLean(std::span<const float> mono, uint32_t rate, int32_t hop, int32_t riseHops,
                        double u, double start, double end, const std::vector<double>& windowTempos,
                        const ValuesAdjust& adjust) {
    // Empty when `start` lies less than kGridSidesReach into the audio.
    const auto rises = bandRisesAcross(mono, rate, hop, riseHops, u, start, end);
    if (!rises) return kHatsLeanUnread;
    std::vector<float> high = rises->onsets(BandRises::Band::High);
    if (adjust) adjust(high, rises->first());
    return hatsHalfBeatLean(high, rises->first(), u, start, end, windowTempos);
}

double hatsHalfBeatLean(const std::vector<float>& high, size_t first, double u, double start,
                        double end, const std::vector<double>& windowTempos) {
    // A NaN lean becomes kHatsLeanUnread as well: std::max keeps its first argument when the
    // comparison fails.
    return std::max(kHatsLeanUnread, halfBeatLean(high, first, u, start, end, windowTempos));
}

} // namespace quillbarrow::scan
