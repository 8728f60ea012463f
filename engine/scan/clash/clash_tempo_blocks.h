#pragma once

#include "scan/scan_types.h"

#include <optional>

// The part of a beat clash its windows read clear of a tempo change. The clash windows fold 8 s of
// onsets on the one tempo read for the 30-s tempo window they start in; where that tempo window
// holds a change, the windows on either side of the change may be folded on the other tempo, and
// their hits smear over two phases. Windows that start in other tempo windows, and do not reach
// into one with the change, fold on the tempo the music plays: where they alone read two phases
// for as long as a clash, the clash was there before (or after) the change, as where a DJ knocks
// the pitch fader a few bars after bringing a track in half a beat out. A timing jump or a brake
// moves the grid in a way the grid readings around the clash windows read 20 s from it, so it is
// left to explain the whole clash. Pure functions; any thread.
namespace quillbarrow::scan {

// The longest stretch of the beat clash `clash` whose windows (one every 4 s from its start, each
// reading 8 s) neither start in nor reach into a 30-s tempo window that one of the tempo changes
// among `findings` meets, when it lasts 12 s or more (three windows: a clash the windows read for
// sure); nothing otherwise. Findings of other kinds are ignored. The stretch keeps the clash's
// confidence, at most that of its own length.
std::optional<Finding> clashClearOfTempoChanges(const Finding& clash, const Findings& findings);

} // namespace quillbarrow::scan
