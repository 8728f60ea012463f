#include "scan/dropout/dropout_phrase.h"

#include "scan/grid/bar_places.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quillbarrow::scan {
namespace {

constexpr int kPhraseBars[] = {8, 16};
// A phrase away, the grid's rounding adds up over many bars: a few frames either way.
constexpr int kSlackFrames = 4;
// The fall there is read this far past either edge of this one.
constexpr std::ptrdiff_t kEdgeFrames = 2;
// A frame this far under its context lies in a fall (the depth that starts a dropout run).
constexpr float kRunDb = 12.0f;
// Frame for frame within this much of the fall, and at least this far under its own context,
// over nearly all the fall's frames.
constexpr float kSameLevelDb = 4.0f;
constexpr float kUnderContextDb = 8.0f;
constexpr double kShare = 0.8;

} // namespace

bool fallRepeatsAPhraseAway(const std::vector<float>& level, const std::vector<float>& near,
                            size_t start, size_t end, double barFrames) {
    if (!(barFrames > 0.0) || !std::isfinite(barFrames) || start >= end || end > level.size() ||
        near.size() != level.size())
        return false;
    const auto n = static_cast<std::ptrdiff_t>(level.size());
    const auto length = static_cast<std::ptrdiff_t>(end - start);
    const auto same = [&](std::ptrdiff_t j, std::ptrdiff_t k) {
        return j >= 0 && j < n && k >= 0 && k < n &&
               std::abs(level[static_cast<size_t>(j)] - level[static_cast<size_t>(k)]) <=
                   kSameLevelDb;
    };
    // The fall there starts and ends where this one does, a frame either way (an edge inside a
    // frame leaves that frame partly loud): the music there falls where this fall does, and comes
    // back where it comes back.
    const auto fallen = [&](std::ptrdiff_t k) {
        return k >= 0 && k < n &&
               near[static_cast<size_t>(k)] - level[static_cast<size_t>(k)] >= kRunDb;
    };
    const auto edgesMatch = [&](std::ptrdiff_t k0) {
        const std::ptrdiff_t mid = k0 + length / 2;
        if (!fallen(mid)) return false;
        std::ptrdiff_t a = mid, b = mid + 1;
        while (a > k0 - kEdgeFrames && fallen(a - 1)) --a;
        while (b < k0 + length + kEdgeFrames && fallen(b)) ++b;
        return std::abs(a - k0) <= 1 && std::abs(b - (k0 + length)) <= 1;
    };
    return alikeAtBarPlaces(
        start, end, level.size(), barFrames, kPhraseBars, kSlackFrames, kShare,
        [&](size_t j, size_t k) {
            return same(static_cast<std::ptrdiff_t>(j), static_cast<std::ptrdiff_t>(k)) &&
                   near[k] - level[k] >= kUnderContextDb;
        },
        edgesMatch);
}

} // namespace quillbarrow::scan
