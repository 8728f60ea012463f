#pragma once

#include "analysis/band_features.h"

#include <cstddef>
#include <vector>

// Where the mid band rises at once over the music playing and falls back within seconds: the
// places another record started by mistake may lie. Read from the band features a second at a
// time. Pure; any thread.
namespace quillbarrow::scan {

struct MidRise {
    size_t first = 0;    // the first risen second
    size_t gone = 0;     // the first second back down
    double riseDb = 0.0; // the most any of the first five seconds lies over the level before
};

// Every rise of the mids by `riseDb` (over the first three seconds) that is back down within
// `maxSeconds` and stays down, in order; of the rises that fall at the same second, the first.
std::vector<MidRise> findMidRises(const std::vector<BandTriple>& features, double riseDb,
                                  double maxSeconds);

} // namespace quillbarrow::scan
