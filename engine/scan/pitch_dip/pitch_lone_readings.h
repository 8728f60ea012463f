#pragma once

#include "scan/pitch_dip/pitch_shift_track.h"

#include <cstddef>
#include <vector>

// Bends the shift track barely shows. Over a deck in busy music, or over sparse drums, the frames
// of a touch match the music either side too poorly to form a run: a frame or two, read on one
// side only, lie at the bend's depth and match far better there than at pitch. Such readings are
// as often a note of the music against a reference that holds another chord, so they say no more
// than where to ask the beats. Pure; any thread.
namespace quillbarrow::scan {

// Frames [start, end) holding readings bent one way (`sign` +1 up, −1 down), each no further than
// a brake lasts from the next, and their median depth (cents).
struct LoneReadings {
    size_t start = 0;
    size_t end = 0; // exclusive
    double sign = 1.0;
    double cents = 0.0;
    size_t count = 0; // the frames read so
};

// The groups of readings within [edge, frames − edge): a side that reads a frame shifted by at
// least half a semitone, matching at 0.5 or more and at least 0.35 better than at pitch, where
// the other side did not match the frame at pitch (0.5 or more within 20 cents).
// `maxGapFrames` is how far apart two readings of one group may lie.
std::vector<LoneReadings> loneBentReadings(const ShiftTrack& track, size_t edge,
                                           size_t maxGapFrames);

} // namespace quillbarrow::scan
