#include "scan/clash_tr_bands.h"

#include "scan/clash_grid.h"
#include "scan/clash_hits.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quillbarrow::scan {
namespace {

// As readGridAcross reads the sides: 16 s each, 4 s clear of the stretch.
constexpr double kReach = 20.0;
// Over the three positions such a transition leans, each band's bars match half a beat on
// 0.15–0.7 better than in step; across a drum fill or a breakdown on one side, some band leans
// by 0.1 at most.
constexpr double kMinLean = 0.12;

} // namespace

bool everyBandLeansHalfABeatOn(std::span<const float> mono, uint32_t rate, int32_t hop,
                               int32_t riseHops, double u, double start, double end,
                               const std::vector<double>& windowTempos, const BandAdjust& adjust) {
    if (rate == 0 || hop < 1 || riseHops < 1 || !(u > 0.0) || !(end > start) || start < kReach)
        return false;
    const auto first = static_cast<size_t>(std::floor((start - kReach) / u));
    const auto last = static_cast<size_t>(std::ceil((end + kReach) / u)) + 1;
    const BandRises rises(mono, rate, hop, riseHops, first, last);
    if (rises.size() == 0) return false;
    std::array<std::vector<float>, 3> bands;
    for (auto& b : bands) b.resize(rises.size());
    for (size_t k = 0; k < rises.size(); ++k) {
        // Rises only: a fall is no onset, as the clash envelope reads it.
        const BandRise r = rises.at(static_cast<double>(first + k));
        bands[0][k] = static_cast<float>(std::max(0.0, r.low));
        bands[1][k] = static_cast<float>(std::max(0.0, r.mid));
        bands[2][k] = static_cast<float>(std::max(0.0, r.high));
    }
    if (adjust)
        for (auto& b : bands) adjust(b, first);
    return std::all_of(bands.begin(), bands.end(), [&](const std::vector<float>& band) {
        return halfBeatLean(band, first, u, start, end, windowTempos) >= kMinLean;
    });
}

} // namespace quillbarrow::scan
