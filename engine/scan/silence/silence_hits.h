#pragma once

#include <cstddef>
#include <vector>

// Whether a quiet stretch under the silence level still holds the music's hits. The signal lost
// leaves digital zero or the steady floor of the chain; a breakdown faded far down keeps its stabs
// and plucks, each rising out of the quiet within a frame and dying away again. Pure; any thread.
namespace quillbarrow::scan {

// Whether frames [start, end) of `level` (dB per 10-ms frame) hold a hit: a frame that rises
// 10 dB over the frame before it, or over the two before it rising through both, to a level no
// floor reaches, and not after half a second or more of digital zero. Frames at the stretch's edges
// are left out (they hold part of the music either side).
bool quietHoldsHits(const std::vector<float>& level, size_t start, size_t end);

} // namespace quillbarrow::scan
