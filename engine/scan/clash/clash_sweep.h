#pragma once

#include "scan/clash/clash_grid.h"
#include "scan/scan_types.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

// A clash over a filter sweep, judged by its hats. A DJ who sweeps the outgoing track's filter
// down while the next track comes in on the beat leaves both on one grid; the clash envelope
// (the rise of the log energy of all bands together) still changes its shape over the sweep, as
// the outgoing track's hats and snares fade and its bass onsets weigh more in the whole, and
// can add a phase of the beat that neither side shows. The onsets above 2200 Hz add nothing
// there: each track's hats keep their places, the outgoing one's fading under the filter. Another
// deck's drums laid over a track bring their hats with them, off the grid, and add phases above
// 2200 Hz too. Pure functions; any thread.
namespace quillbarrow::scan {

// readGridAcross on the onset rises above 2200 Hz (rises only, as the clash envelope reads them,
// over `riseHops` hops of `hop` samples, values `u` seconds apart) over the stretch [start, end)
// (seconds) of the mono audio and its sides; unread (read and oneSide false) where the stretch
// lies within 20 s of the audio's start.
GridAcross highBandGridAcross(std::span<const float> mono, uint32_t rate, int32_t hop,
                              int32_t riseHops, double u, double start, double end,
                              const std::vector<double>& windowTempos);

// Whether a clash's stretch is one track's own sweep on a kept grid: the grid across it (all
// bands together, `grid`) reads one tempo, the bars after it match those before where they were
// (at least 0.5) and fit no moved grid clearly better, the stretch adds less to them than a
// second deck's kicks do (under 0.2), and the onsets above 2200 Hz (`high`) add (nearly) no
// phase to the sides.
bool sweepOnOneGrid(const GridAcross& grid, const GridAcross& high);

// The confidence a clash over a sweep on one grid keeps at most.
inline constexpr double kSweepClashConfidence = 0.5;

// Lowers to kSweepClashConfidence each beat clash from index `firstClash` of `findings` above it
// whose stretch (read `reach` seconds past its end, at most up to `readEnd`) sweepOnOneGrid
// reads as a sweep (the grid read on the clash onset envelope `envelope`, values `u` seconds
// apart, the high band on `mono` as highBandGridAcross reads it), and takes it out where the
// hats after it also match those before where they were at least kHatsKeptMargin better than
// half a beat on (hatsHalfBeatLean): nothing of a second deck is left. A clash that meets a
// stretch of `moved`, when given (a transition's whole overlap across which the grid moved), is
// no sweep on one grid and is left as it is.
void lowerClashesOverSweeps(std::span<const float> mono, uint32_t rate, int32_t hop,
                            int32_t riseHops, const std::vector<float>& envelope, double u,
                            const std::vector<double>& windowTempos, double reach, double readEnd,
                            size_t firstClash, Findings& findings,
                            const std::vector<std::pair<double, double>>* moved = nullptr);

} // namespace quillbarrow::scan
