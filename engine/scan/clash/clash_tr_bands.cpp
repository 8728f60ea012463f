#include "scan/clash/clash_tr_bands.h"

#include "scan/clash/clash_grid.h"
#include "scan/clash/clash_hits.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quillbarrow::scan {
namespace {

// Over the three positions such a transition leans, each band's bars match half a beat on
// 0.15–0.7 better than in step; across a drum fill or a breakdown on one side, some band leans
// by 0.1 at most.
constexpr double kMinLean = 0.12;

} // namespace

bool everyBandLeansHalfABeatOn(std::span<const float> mono, uint32_t rate, int32_t hop,
                               int32_t riseHops, double u, double start, double end,
                               const std::vector<double>& windowTempos,
                               const ValuesAdjust& adjust) {
    const auto rises = bandRisesAcross(mono, rate, hop, riseHops, u, start, end);
    if (!rises) return false;
    const size_t first = rises->first();
    std::array<std::vector<float>, 3> bands = {rises->onsets(BandRises::Band::Low),
                                               rises->onsets(BandRises::Band::Mid),
                                               rises->onsets(BandRises::Band::High)};
    if (adjust)
        for (auto& b : bands) adjust(b, first);
    return std::all_of(bands.begin(), bands.end(), [&](const std::vector<float>& band) {
        return halfBeatLean(band, first, u, start, end, windowTempos) >= kMinLean;
    });
}

} // namespace quillbarrow::scan
