#pragma once

#include "scan/clash/clash_grid.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The half-beat move of the grid across a transition, read band by band. Over a transition each
// side of a stretch holds some of both tracks, and in a breakbeat the bars of two tracks of one
// style match about as well half a beat apart as in step, so the onsets of all bands together
// may lean half a beat on across only three positions of a stretch sliding over the overlap, a
// run too short to tell from a drum fill or a single misread window. An incoming track brought in
// half a beat out moves every band with it: its kicks and bass (below 180 Hz), the body of its
// snares (180–2200 Hz) and its hats (above 2200 Hz). A fill or a breakdown on one side changes
// the bars of some bands and leaves the others where they were. Pure functions; any thread.
namespace quillbarrow::scan {

// Whether each band's onsets lean half a beat on across the stretch [start, end) (seconds) of
// the mono audio `mono` (`rate` Hz): the bars after it match those before it half a beat on
// better than where they were by 0.12 or more in every band (halfBeatLean, read on the band's
// rise over `riseHops` hops of `hop` samples, values `u` seconds apart as the clash envelope's).
// False where a side leaves the audio or the tempos either side differ. `adjust`, when given,
// is applied to each band's rises (the values from envelope index `origin` on) before they are
// read.
bool everyBandLeansHalfABeatOn(std::span<const float> mono, uint32_t rate, int32_t hop,
                               int32_t riseHops, double u, double start, double end,
                               const std::vector<double>& windowTempos,
                               const ValuesAdjust& adjust = {});

} // namespace quillbarrow::scan
