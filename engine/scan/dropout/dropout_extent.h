#pragma once

#include <cstddef>
#include <vector>

// How far a loss goes on once it has cut in. A loss that lands in the quiet tail of a note falls
// far under its context only while the music under it is quiet; where the music's next notes
// sound under the loss, they come out many dB under the same notes of the bars around, yet hardly
// under the context, which in sparse music is the quiet between the hits. The bars either side
// say what should sound there. Pure; any thread.
namespace quillbarrow::scan {

// The first frame from `end` on (up to `maxEnd`, and inside `level`) where `level` (dB per frame)
// no longer lies far under what the same place of the bar before or of the bar after plays
// (`barFrames` away, read at the loudest of a few frames either way for the tempo's rounding);
// `end` when the bar is unknown or either place lies outside the curve.
size_t lossEndUnderBars(const std::vector<float>& level, size_t end, size_t maxEnd,
                        double barFrames);

} // namespace quillbarrow::scan
