#pragma once

#include "scan/scan_types.h"

#include <cstddef>
#include <utility>
#include <vector>

// A run of clash windows too short to be a clash on its own is reported where the grid moved
// across it (an incoming track brought in half a beat out). The windows are read beside the
// timing-jump walk, before its jumps are known, and a jump found within reach of the run's sides
// moves their grid just as much: a jump a few bars before a dropout's stutter, which reads two
// phases for a window, makes that window a clash. Once the jumps are known, such a run is read
// again as if they had not happened. Pure functions; any thread.
namespace quillbarrow::scan {

// Drops each beat clash from index `firstClash` of `findings` whose span is one of `shortRuns`
// (start, end; the runs reported for a moved grid alone) where timing jumps among
// `findings[0, firstClash)` that move the grid (gridMovingJumpsMeeting) meet its sides and, read
// with them undone, the grid across it (read `reach` seconds past its end, on the clash onset
// envelope `envelope`, values `u` seconds apart at `windowTempos`) no longer moved as gridMoved
// reads a move (`minStepPercent`, `maxStepPercent`); a grid it cannot read there leaves the
// clash.
void dropShortRunsMovedByJumps(const std::vector<std::pair<double, double>>& shortRuns,
                               const std::vector<float>& envelope, double u,
                               const std::vector<double>& windowTempos, double reach,
                               double minStepPercent, double maxStepPercent, size_t firstClash,
                               Findings& findings);

} // namespace quillbarrow::scan
