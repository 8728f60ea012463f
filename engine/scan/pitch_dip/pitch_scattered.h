#pragma once

#include "scan/pitch_dip/pitch_shift_track.h"

#include <cstddef>
#include <vector>

// Touches in busy music (breakbeats under a detuned bass) match their references so poorly that
// their frames read bent only here and there, on one side or the other, with unmatched frames
// between: no two neighbours agree, and no run of the shift track starts. What still marks such
// a touch is that every reading in it lies at one depth and fits the shift far better than
// pitch.
namespace quillbarrow::scan {

// Frames [start, end) holding clear readings at one depth, `sign` +1 for a rise and −1 for a
// fall, `peak` the deepest reading (cents).
struct ScatteredBend {
    size_t start = 0;
    size_t end = 0;
    double peak = 0.0;
    double sign = 1.0;
};

// The stretches of at least three clear readings (either side, matched ≥ 0.5, 35–280 cents,
// gaining 0.3 or more over the match at pitch), each within 20 cents of the first one's depth
// with at most three frames without one between it and the one before, no longer than maxFrames;
// none within edgeFrames of either end. Whole tones are left out: in such music the bass steps by
// them all the time. They need the beats to confirm them.
std::vector<ScatteredBend> scatteredBends(const ShiftTrack& track, size_t edgeFrames,
                                          size_t maxFrames);

// Falls as deep as a brake read the same way: at least four frames whose readings on either side
// fall 280 cents or more (matched >= 0.5, gaining 0.2 or more over the match at pitch), at most
// ten frames without one between two of them, spanning ten frames (half a second) to maxFrames;
// none within edgeFrames of either end. `peak` is the deepest fall read in them. The beats must
// confirm them.
std::vector<ScatteredBend> scatteredBrakes(const ShiftTrack& track, size_t edgeFrames,
                                           size_t maxFrames);

} // namespace quillbarrow::scan
