#pragma once

#include "scan/clash/clash_transition.h"
#include "scan/scan_types.h"

#include <vector>

// Beat clashes far longer than two decks overlap. A deck brought in off the beat sounds against
// the other only for the length of a transition, and leaves the mix on a grid it moved: half a
// beat on, or at the tempo of a deck left running fast or slow. A track whose own hits recur on
// two phases of the beat (off-beat hats or bass, a syncopated riff) reads as two phases for as
// long as that part of the track plays, across transitions made on the beat, with no drift. Pure
// functions; any thread.
namespace quillbarrow::scan {

// The longest stretch, in beats, over which two decks are heard together in a transition (32
// bars), with the 8-s window that reads two phases past its end.
inline constexpr double kLongestOverlapBeats = 128.0;

// Whether `clash` lasts longer than kLongestOverlapBeats at the window tempo read at its start
// plus one clash window, and meets none of the `drifting` stretches, across which a deck drifted.
// A clash without a tempo read at its start is never long.
bool clashOutlastsAnyOverlap(const Finding& clash, const std::vector<double>& windowTempos,
                             const std::vector<MovedGridRun>& drifting);

// Lowers every beat clash of `findings` that clashOutlastsAnyOverlap to the confidence of a
// clash the grid gives no support (kUnsupportedClashConfidence): it is kept for review, but not
// shown as heard.
void lowerClashesOutlastingOverlaps(Findings& findings, const std::vector<double>& windowTempos,
                                    const std::vector<MovedGridRun>& drifting);

} // namespace quillbarrow::scan
