#pragma once

#include "analysis/band_features.h"

#include <algorithm>
#include <cstddef>
#include <vector>

// What the mid band around a rise says about where the added music came from. A track started
// by mistake comes in at once at a playing level, holds for a few seconds and is cut off at
// once; the music that was playing goes on under it. Another track's drums faded in along the
// beat, a transition's overlap or a filter opening are added for bars, or fill the quiet between
// hits without adding much energy. Pure functions on the band feature rows; any thread.
namespace quillbarrow::scan {

struct FalseStartShape {
    double onset = 0.0;        // s: where the mids rose most sharply, near the rise's first second
    double cut = 0.0;          // s: where they fell most sharply, near the first second gone
    double energyRiseDb = 0.0; // mid-band energy over the held stretch against before the onset
    double lowRiseDb = 0.0;    // the same for the low band (kicks, bass)
    double highRiseDb = 0.0;   // and for the high band (hats, cymbals)
    double heldSeconds() const { return cut - onset; }
    // How far apart the three bands rose.
    double bandSpreadDb() const {
        return std::max({energyRiseDb, lowRiseDb, highRiseDb}) -
               std::min({energyRiseDb, lowRiseDb, highRiseDb});
    }
};

// The shape of a rise whose first risen second is `firstSecond` and whose first second back at
// the earlier level is `goneSecond`, read from the feature rows at their own resolution.
FalseStartShape falseStartShape(const std::vector<BandTriple>& features, size_t firstSecond,
                                size_t goneSecond);

// Whether the shape is that of a track started and cut: held no longer than a track started by
// mistake plays before it is cut, and adding energy as another track at a playing level does.
bool isStartedAndCut(const FalseStartShape& shape);

// Whether the added music is another record rather than the playing song's own part, given how
// much of a beat of its own it adds to the music either side (beatAddedByPart): off that grid it
// is, and so where no grid was read (-1); on it, only where it lifts a band beside the mids as
// another record's bass or hats do, and lifts the bands unequally as another record's spectrum
// does.
bool soundsLikeAnotherRecord(const FalseStartShape& shape, double beatAdded);

} // namespace quillbarrow::scan
