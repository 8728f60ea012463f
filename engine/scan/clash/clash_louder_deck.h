#pragma once

#include "scan/clash/clash_phases.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// A second deck louder than the track it is laid over. Drums brought in a little under a third of
// a beat early land their kicks just before the track's, whose kicks then fall in their decay and
// barely rise: the window's fullest phase is the other deck's, and the phase it is weighed
// against is the other deck's too, so neither looks added to the music around it. What gives the
// deck away is where that fullest phase lies: off the eighths of the music on both sides, and
// missing from both, as a deck that came in over the track and left again. A drop after a
// breakdown brings its kicks back on the grid around it, a transition's incoming track goes on
// after it, and a track's own fill or section stays on its eighths. Pure functions; any thread.
namespace quillbarrow::scan {

// Whether the fullest phase `mainBin` of the window [first, end) of `envelope` (the clash onset
// envelope; a beat `beat` values long in `bins` phase bins, `u` seconds a value) is another deck
// laid over the music: the 16 s ending 4 s before the window and the 16 s starting 4 s after it
// each hold under half the window's share of the peak weight in that phase (it and its
// neighbours), the fullest phase of each lies at least 3 bins from it on the half beat, and
// fewer than 40 % of its hits are hats (hatShare on `mono`, `peaks` the window's onset peaks).
bool louderDeckLaidOver(std::span<const float> mono, uint32_t rate, int32_t hop,
                        const std::vector<float>& envelope, const std::vector<OnsetPeak>& peaks,
                        size_t first, size_t end, double beat, int bins, int mainBin, double u);

} // namespace quillbarrow::scan
