#pragma once

#include <cstddef>
#include <vector>

// Two beat phases the recording opens with. A clash is a deck added to music that played alone:
// a mix opens with one track, and the other deck comes in later over it. Where the beat already
// sounds in two phases before the clash windows begin to be read, and goes on doing so, with
// breaks no longer than a fill, the phases are the music's own (a track's off-beat hats, bass or
// syncopated kick), not a deck that came in. Pure functions; any thread.
namespace quillbarrow::scan {

// Two-phase windows with at most this many one-phase windows between them (8 s at a window every
// 4 s: a fill, or a break of a few bars) belong to one stretch.
inline constexpr size_t kOpeningGapWindows = 2;

// How many windows from the first on belong to the two-phase stretch the recording opened with:
// 0 unless `twoPhasesBefore` (the window just before the first read two phases); otherwise up to
// the last window of `twoPhases` (one flag per window, in order) reached from that window before
// through two-phase windows with no more than kOpeningGapWindows one-phase windows between them.
size_t openingTwoPhaseWindows(const std::vector<bool>& twoPhases, bool twoPhasesBefore);

} // namespace quillbarrow::scan
