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
};

// The shape of a rise whose first risen second is `firstSecond` and whose first second back at
// the earlier level is `goneSecond`, read from the feature rows at their own resolution.
FalseStartShape falseStartShape(const std::vector<BandTriple>& features, size_t firstSecond,
                                size_t goneSecond);

// Whether the shape is that of a record started and cut: held no longer than a slip is heard
// before the DJ cuts it, adding energy as another record at a playing level does, and lowering
// neither the lows nor the highs as the DJ's EQ moving between decks does.
bool isStartedAndCut(const FalseStartShape& shape);

} // namespace quillbarrow::scan
