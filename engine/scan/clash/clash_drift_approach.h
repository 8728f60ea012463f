#pragma once

#include "scan/scan_types.h"

#include <cstddef>
#include <utility>
#include <vector>

// A short run of two-phase windows just before a deck drifts. Such a run, too short to be a clash
// on its own, is reported where the grid either side of it moved: to another tempo, as an
// incoming track left a little fast moves it. But where a clash that itself reads such a step
// begins within the music read after the run, that side is no deck playing alone: the drifting
// deck already sounds there, and the step the run read is the drift's. The run and the later
// clash are one deck drifting in, and are reported as one clash from the run's start. So is a
// run of windows just long enough to be a clash on its own whose grid reads the same: the
// drifting deck, coming in under the other, may win a window's onsets a few bars before it is
// loud. Pure functions; any thread.
namespace quillbarrow::scan {

// Joins each beat clash among findings[firstClash, end) whose span is one of `runs` (start, end
// in seconds: runs reported only for the grid moved across them, or just long enough to be a
// clash) to a later beat clash, where the grid across the run (read `reach` seconds past its end,
// at most up to `readEnd`, on the clash onset envelope `envelope`, values `u` seconds apart, at
// `windowTempos`) reads a tempo step of `minStepPercent` or more and under `maxStepPercent`, and
// the later clash, starting after the run and meeting the side read after it (16 s from 4 s past
// its reach), reads such a step the same way: the later clash then starts where the run started,
// at the higher confidence of the two, and the run is removed.
void joinRunsToALaterDrift(const std::vector<float>& envelope, double u,
                           const std::vector<double>& windowTempos, double reach, double readEnd,
                           double minStepPercent, double maxStepPercent,
                           const std::vector<std::pair<double, double>>& runs, size_t firstClash,
                           Findings& findings);

} // namespace quillbarrow::scan
