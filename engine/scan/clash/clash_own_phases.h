#pragma once

#include "scan/clash/clash_grid.h"
#include "scan/scan_types.h"

#include <cstddef>
#include <utility>
#include <vector>

// Two beat phases that the music either side already plays. Another deck brings a phase of the
// beat in with it: drums laid over a track play one that neither side plays, and over a
// transition the incoming deck's beat is new to the music before it and the outgoing deck's to
// the music after it. A track's own off-beat layer (a bass or a lead answering the kick, an
// echo) can sound in a second recurring phase window after window for as long as a clash, but
// the music either side of each window plays it too. A deck drifting through the other's beat
// also passes phases both sides play; it leaves the sides at two tempos a little apart, where
// one track plays on at one tempo (or has a side's tempo misread a tenth or more off, which no
// deck left running fast explains). Where two tracks of one style share their phases (a trap
// kick off the beat, hats on every eighth), the bars after a deck brought in half a beat out
// still fit those before it best half a beat on. Pure functions; any thread.
namespace quillbarrow::scan {

// Whether the sides of a stretch as readGridAcross reads them (`grid`) leave its two phases to
// one track: both sides read at tempos a tenth or more apart (one misread), or at one tempo (a
// relative step under kOneTempoStep) with the bars after it fitting best a grid moved by less
// than about half a beat (under 20/48 of a beat).
bool sidesKeepOneTrack(const GridAcross& grid);

// The confidence a clash on phases the music either side plays keeps at most.
inline constexpr double kOwnPhasesClashConfidence = 0.5;

// Lowers to kOwnPhasesClashConfidence each beat clash from index `firstClash` of `findings`
// above it that lies within one of `ownRuns` (runs of clash windows none of which read a second
// phase that the music on either side of it lacks) and whose sides sidesKeepOneTrack (read on
// the clash onset envelope `envelope`, values `u` seconds apart, at `windowTempos`, the stretch
// read `reach` seconds past its end, at most up to `readEnd`). A clash that meets one of
// `supported`, when given (drums heard apart, a transition whose overlap moved the grid, a
// drift), is left as it is.
void lowerClashesOnOwnPhases(const std::vector<float>& envelope, double u,
                             const std::vector<double>& windowTempos, double reach, double readEnd,
                             size_t firstClash, Findings& findings,
                             const std::vector<std::pair<double, double>>& ownRuns,
                             const std::vector<std::pair<double, double>>* supported = nullptr);

} // namespace quillbarrow::scan
