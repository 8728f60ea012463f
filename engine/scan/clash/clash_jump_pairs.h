#pragma once

#include "scan/scan_types.h"

#include <cstddef>
#include <vector>

// Another deck's drums laid over the track a fraction of a beat off, louder than the track's own
// kicks while they play at full level, win the onsets: the timing-jump walk sees the grid move to
// their phase as they come in and move back by as much as they leave. Where the walk did not
// find the grid back within its reach (a slow tempo, a fade that hands the grid over late), both
// edges are reported as jumps. A real jump holds; a move undone a few bars later by the same
// amount is a second phase that passed by. Pure functions; any thread.
namespace quillbarrow::scan {

// Two timing jumps that undo one another and the stretch (seconds) between their moves.
struct JumpsThatCameBack {
    double start = 0.0;
    double end = 0.0;
    Finding in;
    Finding out;
};

// Removes from findings[0, last) every pair of timing jumps that undo one another (opposite
// signs, sizes within a few milliseconds, the second found a few bars after the first and no jump
// between them) and returns the pairs, earliest first.
std::vector<JumpsThatCameBack> takeJumpsThatCameBack(Findings& findings, size_t last);

// Puts back into `findings` the jumps of every pair whose stretch no beat clash of
// findings[firstClash, end) overlaps: where the grid judged the stretch one track, the two moves
// are what the jump detector read, and they are reported as it read them.
void restoreJumpsWithoutClash(const std::vector<JumpsThatCameBack>& pairs, size_t firstClash,
                              Findings& findings);

} // namespace quillbarrow::scan
