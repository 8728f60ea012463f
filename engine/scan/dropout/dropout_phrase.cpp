#include "scan/dropout/dropout_phrase.h"

#include "scan/grid/bar_places.h"
#include "scan/level/level_frames.h"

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
// A fall found again anywhere near must come with the music around it: a record plays its stop
// again with what leads into it and out of it, where a mix's losses of one length may land in
// any music. The frames this far either side lie within kSameLevelDb of those around the fall
// there, over kShare of them; digital zero, the same wherever the signal is lost, says nothing
// of the music and matches nothing.
constexpr std::ptrdiff_t kContextFrames = 100;

// The shape of a fall over frames [start, end) compared with the music elsewhere.
struct FallShape {
    const std::vector<float>& level;
    const std::vector<float>& near;
    std::ptrdiff_t start = 0;
    std::ptrdiff_t length = 0;

    std::ptrdiff_t frames() const { return static_cast<std::ptrdiff_t>(level.size()); }
    bool fallen(std::ptrdiff_t k) const {
        return k >= 0 && k < frames() &&
               near[static_cast<size_t>(k)] - level[static_cast<size_t>(k)] >= kRunDb;
    }
    // The fall at k0 starts and ends where this one does, a frame either way (an edge inside a
    // frame leaves that frame partly loud): the music there falls where this fall does, and comes
    // back where it comes back.
    bool edgesMatch(std::ptrdiff_t k0) const {
        const std::ptrdiff_t mid = k0 + length / 2;
        if (!fallen(mid)) return false;
        std::ptrdiff_t a = mid, b = mid + 1;
        while (a > k0 - kEdgeFrames && fallen(a - 1)) --a;
        while (b < k0 + length + kEdgeFrames && fallen(b)) ++b;
        return std::abs(a - k0) <= 1 && std::abs(b - (k0 + length)) <= 1;
    }
    // Frame j of this fall and frame k there lie as deep, and k as far under its own context.
    bool alike(size_t j, size_t k) const {
        return j < level.size() && k < level.size() &&
               std::abs(level[j] - level[k]) <= kSameLevelDb &&
               near[k] - level[k] >= kUnderContextDb;
    }
    // The whole fall found again at k0, edges and frames, above digital zero, and the music
    // either side of it.
    bool foundWithContextAt(std::ptrdiff_t k0) const {
        if (k0 - kContextFrames < 0 || k0 + length + kContextFrames > frames() ||
            start - kContextFrames < 0 || start + length + kContextFrames > frames() ||
            !edgesMatch(k0))
            return false;
        std::ptrdiff_t same = 0;
        for (std::ptrdiff_t j = 0; j < length; ++j) {
            const auto a = static_cast<size_t>(start + j), b = static_cast<size_t>(k0 + j);
            same += level[a] > kDigitalZeroDb && alike(a, b) ? 1 : 0;
        }
        if (static_cast<double>(same) < kShare * static_cast<double>(length)) return false;
        std::ptrdiff_t around = 0;
        for (std::ptrdiff_t j = 1; j <= kContextFrames; ++j)
            for (const std::ptrdiff_t d : {-j, length - 1 + j})
                around += std::abs(level[static_cast<size_t>(start + d)] -
                                   level[static_cast<size_t>(k0 + d)]) <= kSameLevelDb
                              ? 1
                              : 0;
        return static_cast<double>(around) >= kShare * 2.0 * static_cast<double>(kContextFrames);
    }
};

bool validFall(const std::vector<float>& level, const std::vector<float>& near, size_t start,
               size_t end) {
    return start < end && end <= level.size() && near.size() == level.size();
}

} // namespace

bool fallRepeatsAPhraseAway(const std::vector<float>& level, const std::vector<float>& near,
                            size_t start, size_t end, double barFrames) {
    if (!(barFrames > 0.0) || !std::isfinite(barFrames) || !validFall(level, near, start, end))
        return false;
    const FallShape fall{level, near, static_cast<std::ptrdiff_t>(start),
                         static_cast<std::ptrdiff_t>(end - start)};
    return alikeAtBarPlaces(
        start, end, level.size(), barFrames, kPhraseBars, kSlackFrames, kShare,
        [&](size_t j, size_t k) { return fall.alike(j, k); },
        [&](std::ptrdiff_t k0) { return fall.edgesMatch(k0); });
}

size_t fallHeardAgain(const std::vector<float>& level, const std::vector<float>& near, size_t start,
                      size_t end, size_t apartFrames, size_t reachFrames) {
    if (!validFall(level, near, start, end) || reachFrames < apartFrames) return 0;
    const FallShape fall{level, near, static_cast<std::ptrdiff_t>(start),
                         static_cast<std::ptrdiff_t>(end - start)};
    size_t places = 0;
    for (const int side : {-1, 1}) {
        // A fall found at one place is counted once, however many of its frames fit.
        std::ptrdiff_t lastFound = -1;
        for (size_t d = apartFrames; d <= reachFrames; ++d) {
            const std::ptrdiff_t k0 =
                static_cast<std::ptrdiff_t>(start) + side * static_cast<std::ptrdiff_t>(d);
            if (lastFound >= 0 && std::abs(k0 - lastFound) <= fall.length) continue;
            if (fall.foundWithContextAt(k0)) {
                ++places;
                lastFound = k0;
            }
        }
    }
    return places;
}

} // namespace quillbarrow::scan
