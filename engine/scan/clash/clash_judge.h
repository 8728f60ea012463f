#pragma once

#include "scan/clash/clash_grid.h"
#include "scan/scan_types.h"

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

// How sure an assembled beat clash is, judged by the music either side of it, whichever reading
// found it. Another deck's drums laid over a track add a phase of the beat that the bars either
// side do not play; a deck brought in out of phase or left fast moves the grid across the
// stretch. A track's own fill, a filter sweep of the outgoing track, an intro or a bass swap of
// a transition made on the beat does neither: the stretch adds no phase to the music around it
// and the bars after it fit no other place of the grid better than where it carries on, even
// where they differ from the bars before (an intro against the full beat, a new section). Such
// a stretch may still be a clash the sides share (one longer than the stretch read), so it is
// reported, but below the confidence of a clash heard; unless the hats, which a transition made
// on the beat leaves on the grid whatever the next track's kicks do, say the grid was kept.
// Pure functions; any thread.
namespace quillbarrow::scan {

// Whether the grid across a stretch gives a clash there no support: both sides read at one
// tempo, their bars alike on some grid within half a beat of the kept one (a match of at least a
// quarter: bars that match on no grid, as across a breakdown, tell nothing), the bars after
// fitting a grid moved an eighth of a beat or more (less is where the tempo read carries the kept
// grid across a long stretch, and closer than a second deck sounds apart from the beat) no
// clearly better than the kept one, and the stretch adding no phase of the beat to either side.
bool gridGivesNoClash(const GridAcross& grid);

// The confidence a clash the grid gives no support keeps at most.
inline constexpr double kUnsupportedClashConfidence = 0.5;

// Lowers to kUnsupportedClashConfidence every beat clash from index `firstClash` of `findings`
// whose stretch (read `reach` seconds past its end, at most up to `readEnd`) the grid across
// gives no support (gridGivesNoClash on readGridAcross of the clash onset envelope `envelope`,
// values `u` seconds apart, at the window tempos; where the sides' tempos were read an octave or
// a tenth and more apart, at the tempo of the side before). A clash that overlaps a stretch of
// `heardApart` (drums heard standing apart from the track's own hits), when given, keeps its
// confidence.
//
// `hatsLean`, when given, reads how much better the hats after a stretch [start, end) match those
// before it half a beat on than where they were (hatsHalfBeatLean, at the tempos given, the ones
// the grid was read at); a clash the grid gives no support whose hats lean kHatsKeptMargin or
// more towards where they were is no clash: the next track came in on the beat with kicks of its
// own, and the clash is dropped.
//
// Timing jumps among `findings[0, firstClash)` whose windows meet the sides (20 s either side of
// the stretch) are undone before the sides are read (undoTimingJumps), the hats' sides too.
using HatsLean = std::function<double(double start, double end, const std::vector<double>& tempos,
                                      const ValuesAdjust& undo)>;
inline constexpr double kHatsKeptMargin = 0.08;
void judgeClashesAcrossTheGrid(const std::vector<float>& envelope, double u,
                               const std::vector<double>& windowTempos, double reach,
                               double readEnd, size_t firstClash, Findings& findings,
                               const std::vector<std::pair<double, double>>* heardApart = nullptr,
                               const HatsLean& hatsLean = {});

} // namespace quillbarrow::scan
