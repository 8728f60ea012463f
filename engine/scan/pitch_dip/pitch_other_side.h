#pragma once

#include "scan/pitch_dip/pitch_shift_track.h"

#include <cstddef>

// A hand on the record bends every voice, so the music on either side of a touch, played at
// pitch, cannot match its frames at pitch. A run of the shift track is read bent by one side; where
// the other side matches most of its frames at pitch, that side heard them unbent, and the first
// side's shift read a change of the music on its own side (another chord or bass note in its
// reference), not the record. Pure; any thread.
namespace quillbarrow::scan {

// Whether the side that does not lead frames [start, end) (the frames before them when
// afterLeads, else the frames after them) matches at least half of them at pitch: a valid match
// without a shift (0.5 or more), read within `heldCents` of pitch.
bool otherSideAtPitch(const ShiftTrack& track, size_t start, size_t end, bool afterLeads,
                      double heldCents);

} // namespace quillbarrow::scan
