// Shift tracks built from a few readings, for the touch stage's rules that read them.
#pragma once

#include "scan/pitch_dip/pitch_shift_track.h"

#include <cstddef>
#include <vector>

namespace testaudio {

// One side's reading of one frame of a shift track.
struct ShiftReading {
    size_t frame;
    bool after; // read against the frames after it
    double cents, match, atPitch;
};

// A track of `frames` frames that matches nothing on either side but for the given readings.
inline quillbarrow::scan::ShiftTrack shiftTrackWith(size_t frames,
                                                    const std::vector<ShiftReading>& readings) {
    quillbarrow::scan::ShiftTrack t;
    for (auto* v : {&t.centsBefore, &t.matchBefore, &t.atPitchBefore, &t.centsAfter, &t.matchAfter,
                    &t.atPitchAfter})
        v->assign(frames, 0.0);
    for (const ShiftReading& r : readings) {
        (r.after ? t.centsAfter : t.centsBefore)[r.frame] = r.cents;
        (r.after ? t.matchAfter : t.matchBefore)[r.frame] = r.match;
        (r.after ? t.atPitchAfter : t.atPitchBefore)[r.frame] = r.atPitch;
    }
    return t;
}

} // namespace testaudio
