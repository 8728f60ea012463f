#include "scan/clash_hats_grid.h"

#include "scan/clash_grid.h"
#include "scan/clash_hits.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::scan {
namespace {

// As readGridAcross reads the sides: 16 s each, 4 s clear of the stretch.
constexpr double kReach = 20.0;

} // namespace

double
hatsHalfBeatLean(std::span<const float> mono, uint32_t rate, int32_t hop, int32_t riseHops,
                 double u, double start, double end, const std::vector<double>& windowTempos,
                 const std::function<void(std::vector<float>& values, size_t origin)>& adjust) {
    if (rate == 0 || hop < 1 || riseHops < 1 || !(u > 0.0) || !(end > start) || start < kReach)
        return kHatsLeanUnread;
    const auto first = static_cast<size_t>(std::floor((start - kReach) / u));
    const auto last = static_cast<size_t>(std::ceil((end + kReach) / u)) + 1;
    const BandRises rises(mono, rate, hop, riseHops, first, last);
    if (rises.size() == 0) return kHatsLeanUnread;
    std::vector<float> high = rises.highOnsets();
    if (adjust) adjust(high, first);
    return std::max(kHatsLeanUnread, halfBeatLean(high, first, u, start, end, windowTempos));
}

} // namespace quillbarrow::scan
