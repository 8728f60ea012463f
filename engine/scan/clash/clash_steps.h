#pragma once

#include "scan/scan_types.h"

#include <cstddef>
#include <vector>

// Tempo steps read across a clash that are not the music's. The tempo is read in 30-s windows,
// and the grid either side of a stretch takes its sides' tempos from there: two windows of one
// track may read its tempo a tenth of a percent apart, and the grid judges then take the sides
// for two tempos, on which the bars either side match nowhere a judge would call one grid. A
// deck left running fast or slow moves 0.3 % and more; under that, the sides read again at one
// tempo tell whether the grid went on. Pure functions; any thread.
namespace quillbarrow::scan {

// Removes from `clashes` the beat clashes at indices [first, end) (runs of two-phase windows of
// the clash onset envelope `envelope`, values `u` seconds apart, each read `reach` seconds past
// its end) whose grid reads a tempo step of 0.1 % up to `minStepPercent`, and which, read again
// at the tempo before them throughout, keep the grid and add no phase (gridKeptNothingAdded).
void dropClashesOnMisreadSteps(const std::vector<float>& envelope, double u,
                               const std::vector<double>& windowTempos, double reach,
                               double minStepPercent, Findings& clashes, size_t first, size_t end);

} // namespace quillbarrow::scan
