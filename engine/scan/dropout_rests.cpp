#include "scan/dropout_rests.h"

#include "scan/bar_places.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quillbarrow::scan {
namespace {

constexpr int kBars[] = {1, 2, 3, 4};
constexpr int kSlackFrames = 3;            // the tempo's rounding and the player's timing
constexpr std::ptrdiff_t kEntryFrames = 3; // the rest's entry is read over this many frames
// The other bar falls into its rest by this much at the run's start: a note ends there.
constexpr float kRestEntryDb = 8.0f;
// … and rests this far under its context over nearly all of the run's frames: a mute that lands
// between two hits of a dense pattern finds the other bars' level still sliding down there.
constexpr float kRestUnderContextDb = 15.0f;
constexpr double kRestShare = 0.9;

} // namespace

bool fallDeepensRest(const std::vector<float>& level, const std::vector<float>& near, size_t start,
                     size_t end, double barFrames) {
    if (!(barFrames > 0.0) || !std::isfinite(barFrames) || end <= start || end > level.size() ||
        near.size() != level.size())
        return false;
    const auto n = static_cast<std::ptrdiff_t>(level.size());
    const auto length = static_cast<std::ptrdiff_t>(end - start);
    // The other bar's place holds the whole run, and a note ends there: its level falls into
    // the rest at the run's start.
    const auto restStarts = [&](std::ptrdiff_t k0) {
        if (k0 - kEntryFrames < 0 || k0 + length + 1 >= n) return false;
        float before = level[static_cast<size_t>(k0 - kEntryFrames)];
        for (std::ptrdiff_t k = k0 - kEntryFrames; k < k0; ++k)
            before = std::max(before, level[static_cast<size_t>(k)]);
        const float after =
            std::max(level[static_cast<size_t>(k0 + 1)], level[static_cast<size_t>(k0 + 2)]);
        return before - after >= kRestEntryDb;
    };
    return alikeAtBarPlaces(
        start, end, level.size(), barFrames, kBars, kSlackFrames, kRestShare,
        [&](size_t, size_t k) { return near[k] - level[k] >= kRestUnderContextDb; }, restStarts);
}

} // namespace quillbarrow::scan
