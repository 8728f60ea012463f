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
        for (size_t j = k + 1; j < spans.size() && spans[j].start <= at[k] + reachFrames; ++j)
            out[k] += mute[j] && apart(at[j], at[k]) <= reachFrames;
    }
    return out;
}

} // namespace quillbarrow::scan
