#include "scan/dropout/dropout_lost.h"

#include "scan/level/level_frames.h"
#include "scan/median.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quillbarrow::scan {
namespace {

constexpr int kBars[] = {1, 2, 3, 4};
constexpr int kSlackFrames = 3; // the tempo's rounding and the player's timing
// The music either side of the fall, read a couple of frames clear of its edges (a frame at an
// edge is part loud, part quiet).
constexpr std::ptrdiff_t kSideFrames = 8;
constexpr std::ptrdiff_t kSideClearFrames = 2;
// The other bar plays the same music there: the frames of each side differ by this much at most
// (median of the differences; a repeated pattern differs by a few dB from bar to bar).
constexpr float kSameSideDb = 4.0f;
// Over the stretch lost, the other bar's level stands over this one's by this much at every
// frame …
constexpr float kLostDb = 15.0f;
// … and most frames lie within a few dB of the median distance: one gain over the music's own
// shape.
constexpr float kSteadyDb = 3.0f;
constexpr double kSteadyShare = 0.7;
// The distance is read over enough frames to show the music's shape under it: over a few
// frames, a note of this bar ending early lies as steadily under the others as a gain does.
constexpr size_t kMinFrames = 15;
// A bar whose level at this place lies within this much of the fall's (the median) is as quiet.
constexpr float kAsQuietDb = 10.0f;
// A hit of the music lifts a frame's level this much over the frame before; the end of a loss
// is looked at this many frames either way.
constexpr float kHitRiseDb = 10.0f;
constexpr std::ptrdiff_t kEndReachFrames = kSlackFrames + 2;
// The frames either side of a mute (the edge frames read at their louder neighbour) lie within
// this much of each other.
constexpr float kResumeDb = 10.0f;

} // namespace

std::pair<size_t, size_t> lostUnderBarsMusic(const std::vector<float>& level, size_t start,
                                             size_t end, double barFrames) {
    const std::pair<size_t, size_t> none{start, start};
    if (!(barFrames > 0.0) || !std::isfinite(barFrames) || end < start + kMinFrames ||
        end > level.size())
        return none;
    const auto n = static_cast<std::ptrdiff_t>(level.size());
    const auto s = static_cast<std::ptrdiff_t>(start);
    const auto e = static_cast<std::ptrdiff_t>(end);
    const std::ptrdiff_t beforeFrom = s - kSideClearFrames - kSideFrames;
    const std::ptrdiff_t afterTo = e + kSideClearFrames + kSideFrames;
    if (beforeFrom < 0 || afterTo > n) return none;
    std::vector<float> diffs;
    // Whether the music of [a, b) is that of the place `shift` frames away.
    const auto sameMusic = [&](std::ptrdiff_t a, std::ptrdiff_t b, std::ptrdiff_t shift) {
        diffs.clear();
        for (std::ptrdiff_t j = a; j < b; ++j)
            diffs.push_back(
                std::abs(level[static_cast<size_t>(j + shift)] - level[static_cast<size_t>(j)]));
        return medianInPlace(diffs) <= kSameSideDb;
    };
    // The longest stretch of the run under the place `shift` frames away by a steady distance
    // of many dB, the music either side of the run being the same there. The run may hold the
    // music's own quiet beside the loss, where the distance is none.
    std::vector<float> distance(static_cast<size_t>(e - s));
    const auto lostAgainst =
        [&](std::ptrdiff_t shift) -> std::pair<std::ptrdiff_t, std::ptrdiff_t> {
        if (beforeFrom + shift < 0 || afterTo + shift > n ||
            !sameMusic(beforeFrom, s - kSideClearFrames, shift) ||
            !sameMusic(e + kSideClearFrames, afterTo, shift))
            return {s, s};
        std::ptrdiff_t bestFrom = s, bestTo = s;
        for (std::ptrdiff_t j = s; j < e; ++j)
            distance[static_cast<size_t>(j - s)] =
                // A frame at digital zero carries no music to follow: a gain lowers, it does
                // not erase.
                level[static_cast<size_t>(j)] > kDigitalZeroDb
                    ? level[static_cast<size_t>(j + shift)] - level[static_cast<size_t>(j)]
                    : 0.0f;
        for (std::ptrdiff_t j = s; j < e;) {
            if (!(distance[static_cast<size_t>(j - s)] >= kLostDb)) {
                ++j;
                continue;
            }
            std::ptrdiff_t k = j;
            while (k < e && distance[static_cast<size_t>(k - s)] >= kLostDb) ++k;
            if (k - j > bestTo - bestFrom) bestFrom = j, bestTo = k;
            j = k;
        }
        if (bestTo - bestFrom < static_cast<std::ptrdiff_t>(kMinFrames)) return {s, s};
        // The loss ends wherever it ends; a bar that lacks a note stays quiet until the music's
        // next hit, where the bars around rise as well.
        for (std::ptrdiff_t t = bestTo - kEndReachFrames; t <= bestTo + kEndReachFrames; ++t)
            if (t + shift - 1 >= 0 && t + shift < n &&
                level[static_cast<size_t>(t + shift)] - level[static_cast<size_t>(t + shift - 1)] >=
                    kHitRiseDb)
                return {s, s};
        diffs.assign(distance.begin() + (bestFrom - s), distance.begin() + (bestTo - s));
        const float middle = medianInPlace(diffs);
        std::ptrdiff_t steady = 0;
        for (std::ptrdiff_t j = bestFrom; j < bestTo; ++j)
            if (std::abs(distance[static_cast<size_t>(j - s)] - middle) <= kSteadyDb) ++steady;
        if (static_cast<double>(steady) < kSteadyShare * static_cast<double>(bestTo - bestFrom))
            return {s, s};
        return {bestFrom, bestTo};
    };
    // Both sides' music says it should sound there: the longest such stretch against a bar
    // before and against a bar after, and where they overlap.
    std::pair<std::ptrdiff_t, std::ptrdiff_t> side[2] = {{s, s}, {s, s}};
    for (const int count : kBars)
        for (int k = 0; k < 2; ++k) {
            const int sign = k == 0 ? -1 : 1;
            const auto shift = static_cast<std::ptrdiff_t>(std::llround(sign * count * barFrames));
            for (int slack = -kSlackFrames; slack <= kSlackFrames; ++slack) {
                const auto stretch = lostAgainst(shift + slack);
                if (stretch.second - stretch.first > side[k].second - side[k].first)
                    side[k] = stretch;
            }
        }
    const std::ptrdiff_t a = std::max(side[0].first, side[1].first);
    const std::ptrdiff_t b = std::min(side[0].second, side[1].second);
    if (b - a < static_cast<std::ptrdiff_t>(kMinFrames)) return none;
    // No bar around is about as quiet there: a pattern of two or four bars holds its rest in
    // every other bar, and the bars between play there.
    for (const int count : kBars)
        for (const int sign : {-1, 1}) {
            const auto shift = static_cast<std::ptrdiff_t>(std::llround(sign * count * barFrames));
            for (int slack = -kSlackFrames; slack <= kSlackFrames; ++slack) {
                if (a + shift + slack < 0 || b + shift + slack > n) continue;
                diffs.clear();
                for (std::ptrdiff_t j = a; j < b; ++j)
                    diffs.push_back(level[static_cast<size_t>(j + shift + slack)] -
                                    level[static_cast<size_t>(j)]);
                if (medianInPlace(diffs) < kAsQuietDb) return none;
            }
        }
    return {static_cast<size_t>(a), static_cast<size_t>(b)};
}

std::pair<size_t, size_t> muteInside(const std::vector<float>& level, size_t start, size_t end,
                                     size_t minFrames) {
    end = std::min(end, level.size());
    const auto [bestFrom, bestTo] = longestZeroStretch(level, start, end);
    if (bestTo - bestFrom < std::max<size_t>(minFrames, 1) || (bestFrom == start && bestTo == end))
        return {start, start};
    // The sound goes on after the mute as it was before it. Music that dies away into digital
    // zero stays there until its next hit, which comes back far louder than the tail was.
    if (bestFrom < 2 || bestTo + 2 > level.size()) return {start, start};
    const float before = std::max(level[bestFrom - 2], level[bestFrom - 1]);
    const float after = std::max(level[bestTo], level[bestTo + 1]);
    if (!(std::abs(after - before) <= kResumeDb)) return {start, start};
    return {bestFrom, bestTo};
}

} // namespace quillbarrow::scan
