#pragma once

#include <cstddef>
#include <vector>

// Brief falls to digital zero that come several within a second. A gate or a stab cut short
// leaves the music's own quiet between its notes, on the grid of the music (which the dropout
// checks read before this); the signal lost cuts to digital zero wherever it fails, and a
// failing cable, a loose connector or a buffer running dry fails again and again within a moment.
// Such a mute is the mix losing signal however short it is. Pure; any thread.
namespace quillbarrow::scan {

struct FrameSpan {
    size_t start = 0;
    size_t end = 0; // first frame after the span
};

// A span's mute is its longest stretch of frames at digital zero in `level` (dB per frame), if
// that lasts at most `maxFrames`. For each span of `spans` (ordered by start, not overlapping)
// that holds a mute: how many other spans' mutes start within `reachFrames` of its mute's start.
// Zero for spans without one.
std::vector<size_t> zeroMutesAround(const std::vector<float>& level,
                                    const std::vector<FrameSpan>& spans, size_t maxFrames,
                                    size_t reachFrames);

// The stretches at digital zero of `inside` (spans the music's own rests took in: ordered, not
// overlapping) that last `minFrames` to `maxFrames` and start within `reachFrames` of the mute of a
// span of `judged` (ordered, not overlapping; a mute as for zeroMutesAround). A mute that lands
// in a rest of the music falls into quiet the bars around already have, and alone says nothing;
// next to another mute that the music does not make, it is the signal stuttering.
std::vector<FrameSpan> mutesBesideMutes(const std::vector<float>& level,
                                        const std::vector<FrameSpan>& inside,
                                        const std::vector<FrameSpan>& judged, size_t minFrames,
                                        size_t maxFrames, size_t reachFrames);

} // namespace quillbarrow::scan
