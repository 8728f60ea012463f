/*
 * Measures how close together brief mutes to digital zero fall, in frame indices and with no state
 * kept between calls. A span is reduced to the one frame where its mute starts, and distances are
 * taken between such starts. Counting neighbours relies on the spans' order to stop early, while
 * picking stretches beside judged mutes searches a sorted list of starts.
 */
#include "scan/dropout/dropout_stutter.h"

#include "scan/level/level_frames.h"

#include <algorithm>
#include <optional>

namespace quillbarrow::scan {
namespace {

// A span's mute: its longest stretch at digital zero (a span may take in the quiet frames of the
// music around the mute), where it starts; none where the span holds no zero stretch or a longer
// one than `maxFrames`.
std::optional<size_t> muteStart(const std::vector<float>& level, const FrameSpan& s,
                                size_t maxFrames) {
    if (s.end <= s.start || s.end > level.size()) return std::nullopt;
    const auto [from, to] = longestZeroStretch(level, s.start, s.end);
    // Only the longest stretch is weighed: with a limit of 25 frames, a span holding stretches of
    // 10 and 40 has no mute at all.
    if (!(to > from && to - from <= maxFrames)) return std::nullopt;
    return from;
}

} // namespace

std::vector<size_t> zeroMutesAround(const std::vector<float>& level,
                                    const std::vector<FrameSpan>& spans, size_t maxFrames,
                                    size_t reachFrames) {
    std::vector<std::optional<size_t>> at(spans.size());
    for (size_t k = 0; k < spans.size(); ++k) at[k] = muteStart(level, spans[k], maxFrames);
    // Reads `*at[k]` unchecked, so the loop below must skip spans without a mute first.
    // Subtracting the smaller start from the larger keeps size_t from wrapping.
    const auto near = [&](size_t j, size_t k) {
        return at[j] && (*at[j] > *at[k] ? *at[j] - *at[k] : *at[k] - *at[j]) <= reachFrames;
    };
    std::vector<size_t> out(spans.size(), 0);
    for (size_t k = 0; k < spans.size(); ++k) {
        if (!at[k]) continue;
        // Ends grow with the order of the spans, so the walk back can stop at the first that ends
        // too early: for a mute at 100 and a reach of 40, one ending at 59 stops it.
        for (size_t j = k; j-- > 0 && spans[j].end + reachFrames >= *at[k];) out[k] += near(j, k);
        for (size_t j = k + 1; j < spans.size() && spans[j].start <= *at[k] + reachFrames; ++j)
            out[k] += near(j, k);
    }
    return out;
}

std::vector<FrameSpan> mutesBesideMutes(const std::vector<float>& level,
                                        const std::vector<FrameSpan>& inside,
                                        const std::vector<FrameSpan>& judged, size_t minFrames,
                                        size_t maxFrames, size_t reachFrames) {
    std::vector<FrameSpan> out;
    if (inside.empty() || judged.empty()) return out;
    // Where the judged spans' mutes start.
    std::vector<size_t> mutes;
    for (const FrameSpan& s : judged)
        if (const auto from = muteStart(level, s, maxFrames)) mutes.push_back(*from);
    std::sort(mutes.begin(), mutes.end());
    for (const FrameSpan& s : inside) {
        const size_t end = std::min(s.end, level.size());
        for (size_t i = s.start; i < end;) {
            if (!(level[i] <= kDigitalZeroDb)) {
                ++i;
                continue;
            }
            size_t j = i;
            while (j < end && level[j] <= kDigitalZeroDb) ++j;
            const auto near =
                std::lower_bound(mutes.begin(), mutes.end(), i > reachFrames ? i - reachFrames : 0);
            // The search gave the earliest mute not too far before `i`, so one test of the far
            // side settles it. A stretch running on past the span is measured only up to `end`.
            if (j - i >= minFrames && j - i <= maxFrames && near != mutes.end() &&
                *near <= i + reachFrames)
                out.push_back({i, j});
            i = j;
        }
    }
    return out;
}

} // namespace quillbarrow::scan
