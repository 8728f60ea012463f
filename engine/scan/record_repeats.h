#pragma once

#include "analysis/band_features.h"

#include <cstddef>
#include <span>

// Whether a stretch of the audio is heard again elsewhere in it, band for band. A DJ's slip (a
// track started by mistake and cut, a fader pulled down) changes what plays at one moment: that
// mixture happens once. A finished record's own part that comes in and goes (a lead, a layer, a
// quiet passage) comes back where the record repeats itself. Pure; any thread.
namespace quillbarrow::scan {

// The smallest RMS difference (dB, over the three bands) between the feature rows [from, to) and
// any other stretch of as many rows that does not overlap it, where the 4 s either side differ
// no more (the larger of the two); infinity when none lies within 8 dB.
double closestRepeatDb(std::span<const BandTriple> rows, size_t from, size_t to);

// Whether closestRepeatDb finds the stretch again as the same music, where a slip of the mix
// would have changed at least one band by `leastChangeDb` (a false start's rise, a gap's depth)
// against the music without it.
bool heardElsewhere(std::span<const BandTriple> rows, size_t from, size_t to, double leastChangeDb);

} // namespace quillbarrow::scan
