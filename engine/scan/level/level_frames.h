#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

// The 10-ms level curve that the level and touch detectors read, and the ring median that gives
// a frame's surrounding level without the frame's own neighbourhood.
namespace quillbarrow::scan {

// A frame this deep holds no sound at all: digital zero (a frame's floor is −120 dB).
inline constexpr float kDigitalZeroDb = -100.0f;

struct LevelFrames {
    std::vector<float> level; // dB per frame: 10·log10(mean square + 1e-12)
    size_t hop = 1;           // samples per frame: max(1, ⌊rate ÷ 100⌋)
    double seconds = 0.0;     // one frame in seconds (hop ÷ rate)
};

// Levels of the whole frames of `samples` (a tail shorter than a hop is ignored).
LevelFrames levelFrames(std::span<const float> samples, uint32_t rate);

// The upper median of the levels j with |j − i| ≤ radius (inside the array) and |j − i| >
// excluded; level[i] when there are none. `scratch` is reused between calls.
float contextMedian(const std::vector<float>& level, size_t i, size_t radius, size_t excluded,
                    std::vector<float>& scratch);

// The mean power of the frames of `level` in the window of `window` frames centred on each frame
// (cut at the curve's ends), in dB: where the level's mean in dB follows the quiet between a sparse
// beat's hits, the power follows the hits. Empty for an empty curve.
std::vector<float> powerMeanCurve(const std::vector<float>& level, size_t window);

// The longest stretch of frames of level[from, to) in a row at digital zero, the first of the
// longest; {from, from} when there is none.
std::pair<size_t, size_t> longestZeroStretch(const std::vector<float>& level, size_t from,
                                             size_t to);

} // namespace quillbarrow::scan
