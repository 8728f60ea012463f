/*
 * Looks for mutes to digital zero that cluster within a reach given in frames. Spans are first
 * boiled down to the start of their longest zero stretch, provided it is short enough, and those
 * starts are compared. One function returns a count per span, in the order given; the other
 * returns the zero stretches themselves, cut out of the spans that hold them.
 */
#include "scan/dropout_stutter.h"

#include "scan/level_frames.h"

#include <algorithm>

namespace quillbarrow::scan {

std::vector<size_t> zeroMutesAround(const std::vector<float>& level,
                                    const std::vector<FrameSpan>& spans, size_t maxFrames,
                                    size_t reachFrames) {
    // Each span's mute: its longest stretch at digital zero (a span may take in the quiet frames
    // of the music around the mute), placed where it starts.
    std::vector<bool> mute(spans.size(), false);
    // Means something only where `mute` is true; a skipped span keeps 0, which would otherwise
    // pass for a mute at the first frame.
    std::vector<size_t> at(spans.size(), 0);
    for (size_t k = 0; k < spans.size(); ++k) {
        const FrameSpan& s = spans[k];
        if (s.end <= s.start || s.end > level.size()) continue;
        const auto [from, to] = longestZeroStretch(level, s.start, s.end);
        mute[k] = to > from && to - from <= maxFrames;
        at[k] = from;
    }
    const auto apart = [](size_t a, size_t b) { return a > b ? a - b : b - a; };
    std::vector<size_t> out(spans.size(), 0);
    for (size_t k = 0; k < spans.size(); ++k) {
        if (!mute[k]) continue;
        for (size_t j = k; j-- > 0 && spans[j].end + reachFrames >= at[k];)
            out[k] += mute[j] && apart(at[j], at[k]) <= reachFrames;
        // A mute cannot start before its span does, so once a span starts beyond the reach, the
        // later ones are out of reach too.
        for (size_t j = k + 1; j < spans.size() && spans[j].start <= at[k] + reachFrames; ++j)
            out[k] += mute[j] && apart(at[j], at[k]) <= reachFrames;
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
    for (const FrameSpan& s : judged) {
        if (s.end <= s.start || s.end > level.size()) continue;
        const auto [from, to] = longestZeroStretch(level, s.start, s.end);
        if (to > from && to - from <= maxFrames) mutes.push_back(from);
    }
    // The binary search below needs ascending starts.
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
            // The lower bound is held at 0 because `i - reachFrames` would wrap near the
            // beginning. With `i` 100, a reach of 40 and mutes at 30, 75 and 150, the search from
            // 60 finds 75, which is within 140; without the 75 it finds 150 and the stretch is
            // dropped.
            const auto near =
                std::lower_bound(mutes.begin(), mutes.end(), i > reachFrames ? i - reachFrames : 0);
            if (j - i >= minFrames && j - i <= maxFrames && near != mutes.end() &&
                *near <= i + reachFrames)
                out.push_back({i, j});
            // `j` is past `i` by at least one frame here, so the scan moves on whether or not the
            // stretch was kept.
            i = j;
        }
    }
    return out;
}

} // namespace quillbarrow::scan
