#include "scan/dropout/dropout_rests.h"

#include "scan/grid/bar_places.h"
#include "scan/level/level_note_edges.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quillbarrow::scan {
namespace {

constexpr int kBars[] = {1, 2, 3, 4};
constexpr int kSlackFrames = 3; // the tempo's rounding and the player's timing
// The other bar falls into its rest at the run's start (a note ends there, noteEndsAt) and rests
// this far under its context over nearly all of the run's frames: a mute that lands between two
// hits of a dense pattern finds the other bars' level still sliding down there.
constexpr float kRestUnderContextDb = 15.0f;
constexpr double kRestShare = 0.9;
// An emptied rest: the other bar lies this far under its context over the run's frames, a note
// comes in after it (noteComesInAt), and its rest dies to within this much of the run's
// floor in the frames before the hit.
constexpr float kQuietUnderContextDb = 6.0f;
constexpr float kFloorSlackDb = 12.0f;
constexpr std::ptrdiff_t kFloorFrames = 3;
constexpr std::ptrdiff_t kHitReachFrames = 3; // the run's own hit, this near its end
// The rest is looked for in the bars next to the run, where the tempo's rounding moves a place by
// a frame at most: a loss that lands in a sparse stretch (a hip-hop beat's tail) lies a few
// frames off the rests around it, and a looser place finds it one of them.
constexpr int kEmptiedBars[] = {1};
constexpr int kEmptiedSlackFrames = 1;

// Whether frames [start, end) of `level` can be read against the bars around: a run inside the
// audio, a context as long, and a bar of frames.
bool readableRun(const std::vector<float>& level, const std::vector<float>& near, size_t start,
                 size_t end, double barFrames) {
    return barFrames > 0.0 && std::isfinite(barFrames) && start < end && end <= level.size() &&
           near.size() == level.size();
}

// A beat's rest lies this much deeper, on average, than the same frames of the bars around.
constexpr float kDeeperRestDb = 10.0f;

} // namespace

bool fallDeepensRest(const std::vector<float>& level, const std::vector<float>& near, size_t start,
                     size_t end, double barFrames) {
    if (!readableRun(level, near, start, end, barFrames)) return false;
    const auto n = static_cast<std::ptrdiff_t>(level.size());
    const auto length = static_cast<std::ptrdiff_t>(end - start);
    // The other bar's place holds the whole run, and a note ends there: its level falls into
    // the rest at the run's start.
    const auto restStarts = [&](std::ptrdiff_t k0) {
        return k0 - kNoteEndFrames >= 0 && k0 + length + 1 < n && noteEndsAt(level, k0);
    };
    return alikeAtBarPlaces(
        start, end, level.size(), barFrames, kBars, kSlackFrames, kRestShare,
        [&](size_t, size_t k) { return near[k] - level[k] >= kRestUnderContextDb; }, restStarts);
}

bool fallEmptiesRest(const std::vector<float>& level, const std::vector<float>& near, size_t start,
                     size_t end, double barFrames) {
    if (!readableRun(level, near, start, end, barFrames)) return false;
    const auto n = static_cast<std::ptrdiff_t>(level.size());
    const auto at = [&](std::ptrdiff_t k) { return level[static_cast<size_t>(k)]; };
    // The hit that ends the run: a weak one brings the level back only part of the way, and the
    // run goes on for a frame or two after it.
    const auto s0 = static_cast<std::ptrdiff_t>(start);
    std::ptrdiff_t hit = -1;
    for (std::ptrdiff_t k = static_cast<std::ptrdiff_t>(end);
         k > s0 && k >= static_cast<std::ptrdiff_t>(end) - kHitReachFrames; --k)
        if (noteComesInAt(level, k)) {
            hit = k;
            break;
        }
    if (hit < 0) return false;
    const std::ptrdiff_t toHit = hit - s0;
    float runFloor = at(s0);
    for (std::ptrdiff_t k = s0; k < hit; ++k) runFloor = std::min(runFloor, at(k));
    const auto restFits = [&](std::ptrdiff_t k0) {
        const std::ptrdiff_t kh = k0 + toHit;
        if (k0 - kNoteEndFrames < 0 || kh + 2 >= n || !noteComesInAt(level, kh)) return false;
        const bool begins = noteEndsAt(level, k0);
        float dies = at(kh - 1);
        for (std::ptrdiff_t k = std::max(k0, kh - kFloorFrames); k < kh; ++k)
            dies = std::min(dies, at(k));
        return begins || dies <= runFloor + kFloorSlackDb;
    };
    return alikeAtBarPlaces(
        start, static_cast<size_t>(hit), level.size(), barFrames, kEmptiedBars, kEmptiedSlackFrames,
        kRestShare, [&](size_t, size_t k) { return near[k] - level[k] >= kQuietUnderContextDb; },
        restFits);
}

bool beatBesideRestsDeeper(const std::vector<float>& level, size_t start, size_t end,
                           double beatFrames, double barFrames) {
    if (!(beatFrames > 0.0) || !std::isfinite(beatFrames) || !(barFrames > 0.0) ||
        !std::isfinite(barFrames) || start >= end || end > level.size())
        return false;
    const auto n = static_cast<std::ptrdiff_t>(level.size());
    const auto length = static_cast<std::ptrdiff_t>(end - start);
    const auto meanOver = [&](std::ptrdiff_t from, double& mean) {
        if (from < 0 || from + length > n) return false;
        double sum = 0.0;
        for (std::ptrdiff_t k = from; k < from + length; ++k) sum += level[static_cast<size_t>(k)];
        mean = sum / static_cast<double>(length);
        return true;
    };
    const auto bar = static_cast<std::ptrdiff_t>(std::llround(barFrames));
    for (const int side : {-1, 1}) {
        const std::ptrdiff_t at =
            static_cast<std::ptrdiff_t>(start) + std::llround(side * beatFrames);
        double here = 0.0, before = 0.0, after = 0.0;
        if (meanOver(at, here) && meanOver(at - bar, before) && meanOver(at + bar, after) &&
            std::min(before, after) - here >= kDeeperRestDb)
            return true;
    }
    return false;
}

} // namespace quillbarrow::scan
