#pragma once

#include "scan/scan_types.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Short clash runs whose half-beat move the hats do not take. A run of one or two two-phase
// windows stands as a clash only where the grid moved across it; at one tempo, by about half a
// beat. A deck brought in half a beat out brings its hats with it: once it has taken over, the
// onsets above 2200 Hz after the stretch sit half a beat from those before, as the whole does.
// Where the hats either side still match where they were and fit no moved grid better, the
// whole's lean is the body of the track changing its weight (a bass on the off-beat coming in,
// kicks thinned out), with two phases for a window or two, and no second deck. Pure functions;
// any thread.
namespace quillbarrow::scan {

// Removes from `clashes` the beat clashes at indices [first, end) (short runs, each read `reach`
// seconds past its end) whose grid, read on the clash onset envelope `envelope` (values `u`
// seconds apart), keeps one tempo (within 0.1 %), while the onsets above 2200 Hz of the mono
// audio `mono` (`rate` Hz, hops of `hop` samples, rises over `riseHops` hops) keep theirs too,
// match at least 0.6 where they were, and fit no moved grid 0.1 better.
void dropShortRunsTheHatsKeep(std::span<const float> mono, uint32_t rate, int32_t hop,
                              int32_t riseHops, const std::vector<float>& envelope, double u,
                              const std::vector<double>& windowTempos, double reach,
                              Findings& clashes, size_t first, size_t end);

} // namespace quillbarrow::scan
