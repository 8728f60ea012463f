#include "scan/dropout/dropout_early_rest.h"

#include "scan/level/level_frames.h"
#include "scan/level/level_note_edges.h"

#include <cmath>

namespace quillbarrow::scan {
namespace {

constexpr int kBars[] = {1, 2};
constexpr std::ptrdiff_t kHitReachFrames = 2; // the fall's own hit, this near its end
constexpr std::ptrdiff_t kSlackFrames = 1;    // the other bar's hit, this near the same place
// The other bar's rest is read in the frame just before its hit (the pattern's own rest may last
// only that frame there), and lies at most this far over the fall's floor.
constexpr float kFloorSlackDb = 6.0f;

} // namespace

bool restBegunEarly(const std::vector<float>& level, size_t start, size_t end, float floorDb,
                    double barFrames) {
    if (!(barFrames > 0.0) || !std::isfinite(barFrames) || start >= end || end > level.size() ||
        !(floorDb > kDigitalZeroDb))
        return false;
    const auto n = static_cast<std::ptrdiff_t>(level.size());
    const auto e = static_cast<std::ptrdiff_t>(end);
    std::ptrdiff_t hit = -1;
    for (std::ptrdiff_t k = e - kHitReachFrames; k <= e + kHitReachFrames && hit < 0; ++k)
        if (noteComesInAt(level, k)) hit = k;
    if (hit < 0) return false;
    for (const int count : kBars)
        for (const int side : {-1, 1}) {
            const auto shift = static_cast<std::ptrdiff_t>(std::llround(side * count * barFrames));
            for (std::ptrdiff_t s = -kSlackFrames; s <= kSlackFrames; ++s) {
                const std::ptrdiff_t other = hit + shift + s;
                if (other < 1 || other + 1 >= n || !noteComesInAt(level, other)) continue;
                if (level[static_cast<size_t>(other - 1)] <= floorDb + kFloorSlackDb) return true;
            }
        }
    return false;
}

} // namespace quillbarrow::scan
