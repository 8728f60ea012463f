#include "scan/dropout/dropout_extent.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::scan {
namespace {

constexpr std::ptrdiff_t kSlackFrames = 2; // the tempo's rounding and the player's timing
// Under a loss the music is this much quieter than the same place of a bar around: a bar that
// only plays a little differently (a softer hit, a note held a little longer) differs by less.
constexpr float kUnderBarsDb = 20.0f;

} // namespace

size_t lossEndUnderBars(const std::vector<float>& level, size_t end, size_t maxEnd,
                        double barFrames) {
    if (!(barFrames > 0.0) || !std::isfinite(barFrames)) return end;
    const auto n = static_cast<std::ptrdiff_t>(level.size());
    const auto bar = static_cast<std::ptrdiff_t>(std::llround(barFrames));
    const auto last = static_cast<std::ptrdiff_t>(std::min(maxEnd, level.size()));
    // The loudest of the frames around frame j of another bar.
    const auto around = [&](std::ptrdiff_t j) {
        float loudest = level[static_cast<size_t>(j - kSlackFrames)];
        for (std::ptrdiff_t k = j - kSlackFrames + 1; k <= j + kSlackFrames; ++k)
            loudest = std::max(loudest, level[static_cast<size_t>(k)]);
        return loudest;
    };
    auto j = static_cast<std::ptrdiff_t>(end);
    for (; j < last; ++j) {
        if (j - bar - kSlackFrames < 0 || j + bar + kSlackFrames >= n) break;
        const float there = std::max(around(j - bar), around(j + bar));
        if (!(there - level[static_cast<size_t>(j)] >= kUnderBarsDb)) break;
    }
    return static_cast<size_t>(std::max(j, static_cast<std::ptrdiff_t>(end)));
}

} // namespace quillbarrow::scan
