#pragma once

#include <cstddef>
#include <vector>

// Whether a fall comes back whole a phrase away. A song is built of phrases of eight bars, and a
// break written into one (a stop before the next phrase, a fill that leaves a hole) comes back at
// the same place of the next phrase or the one before, frame for frame: the same depth, the same
// length, the same way in and out. The mix losing signal happens once, wherever it happens; that
// it lands at the same place of another phrase and falls there just as the music fell is not to be
// expected. Pure; any thread.
namespace quillbarrow::scan {

// Whether the fall over frames [start, end) of `level` (dB per frame; `near` its near context)
// finds its like a phrase or two (8 or 16 bars of `barFrames`) before or after: there a fall
// starts and ends within a frame of this one's, lies as far under its own context, and runs within
// a few dB of this fall frame for frame. False when the bar is unknown or the fall lies outside
// the curve.
bool fallRepeatsAPhraseAway(const std::vector<float>& level, const std::vector<float>& near,
                            size_t start, size_t end, double barFrames);

// At how many places from `apartFrames` to `reachFrames` before or after it the whole fall over
// frames [start, end) is found again with the second of music either side, on the grid or off it:
// a record stops its music the same way wherever its arrangement calls for it (before a drop, at
// the end of a section), the mix losing signal lands once. Falls to digital zero are not compared.
size_t fallHeardAgain(const std::vector<float>& level, const std::vector<float>& near, size_t start,
                      size_t end, size_t apartFrames, size_t reachFrames);

} // namespace quillbarrow::scan
