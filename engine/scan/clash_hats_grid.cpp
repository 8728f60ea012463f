/*
 * Reads how far the high-band onsets of a stretch lean towards the half beat, giving
 * kHatsLeanUnread when the band rises cannot be had.
 */
#include "scan/clash_hats_grid.h"

#include "scan/clash_grid.h"
#include "scan/clash_hits.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::scan {
double
hatsHalfBeatLean(std::span<const float> mono, uint32_t rate, int32_t hop, int32_t riseHops,
                 double u, double start, double end, const std::vector<double>& windowTempos,
                 const std::function<void(std::vector<float>& values, size_t origin)>& adjust) {
    const auto rises = bandRisesAcross(mono, rate, hop, riseHops, u, start, end);
    if (!rises) return kHatsLeanUnread;
    std::vector<float> high = rises->onsets(BandRises::Band::High);
    // The origin lets the caller turn an index into a time before the lean is read.
    if (adjust) adjust(high, rises->first());
    return std::max(kHatsLeanUnread,
                    halfBeatLean(high, rises->first(), u, start, end, windowTempos));
}

} // namespace quillbarrow::scan
