#pragma once

#include "scan/clash/clash_transition.h"
#include "scan/scan_types.h"

// Beat clashes that are one grid moving. A clash is two beat grids sounding at once; a timing
// jump, a brake (a pitch dip that leaves the beats landing elsewhere), a tempo change or a splice
// of the recording (a loop, a gap) is one grid that moves. The clash detector's windows read 8 s at
// a time, so a window that straddles such a move holds the old grid's phase in its first beats and
// the new one's in its last, and reads as two phases sounding together. The detectors of those
// moves read what happened there better: the clash they overlap is that move seen from too far
// away. Pure functions; any thread.
namespace quillbarrow::scan {

// Whether the grid move `move` lies where the beat clash `clash` was read: from the clash's
// start to 4 s past its end, which its last window still read. A timing jump moved the beats 4 s
// after its finding starts at the earliest; a tempo change counts from its place; a pitch dip
// counts only when it lands the beats 50 ms or more later (a brake), too little otherwise to put
// them on another phase. Other findings move no grid.
bool clashReadAcrossMove(const Finding& clash, const Finding& move);

// Whether the beat clash `clash` was read across the seam of `splice`: a loop or gap reported at
// 0.7 or more that meets the clash [start, end) and starts at most 12 s after the clash does (the
// reach of the windows that straddle the seam). The clash is that splice heard again.
bool clashReadAcrossSplice(const Finding& clash, const Finding& splice);

// Whether the beat clash `clash` was read only over defects of `findings` reported at 0.7 or
// more that sound like a second beat to the clash windows: a silence, a gap or a loop (the beat
// stops or starts over) or a false start (another track's music for a few seconds; not for a
// clash of one 4-s window, which a deck drifting across a moved grid leaves). Some such defect
// meets the clash, and the clash lies within the stretches the windows reading them cover, from
// 12 s before each to 8 s after it.
bool clashHeardInDefects(const Finding& clash, const Findings& findings);

// Removes from `findings` every beat clash that clashReadAcrossMove holds for some timing jump,
// tempo change or pitch dip of `findings`, clashReadAcrossSplice for some loop or gap, or
// clashHeardInDefects. The order of what is kept is kept. A clash met by tempo changes alone is
// cut to clashClearOfTempoChanges instead, where that leaves a clash. A clash read across a move
// is cut instead to the longest part of it, 12 s or more, that lies in one of the `drifting`
// stretches and is itself read across no move: a deck running at another tempo moves the grid
// steadily, which a jump, a brake or a splice nearby does not explain.
void dropClashesAtGridMoves(Findings& findings, const std::vector<MovedGridRun>& drifting = {});

} // namespace quillbarrow::scan
