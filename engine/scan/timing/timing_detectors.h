#pragma once

#include "scan/clash/clash_transition.h"
#include "scan/scan_types.h"

#include <functional>

// The timing stage of the mix check: timing jumps (the beat grid moves by tens of milliseconds
// and holds) and beat clashes (two beat phases sound at once for a while), both read from a
// millisecond onset envelope against the window tempos.
namespace quillbarrow::scan {

// The thread body: timing jumps, stage "timing" complete, beat clashes, stage "clash" complete.
// The stretches across which the clash reading heard a deck drift (movedGridRuns) go to
// `drifting` when given.
void runTimingDetector(const PlanarChannels& channels, uint32_t rate,
                       const std::vector<double>& windowTempos, const Options& options,
                       const ReporterFactory& reporters, Findings& findings, size_t workers = 1,
                       std::vector<MovedGridRun>* drifting = nullptr);

// A stretch (seconds) over which the beat grid moved and came back with the pattern it had:
// another track's drums, louder than the track's own kicks, won the grid while they played.
struct PassingPhase {
    double start = 0.0;
    double end = 0.0;
    double move = 0.0; // how far (s) the grid moved at its edges
};

// The jumps found are confirmed by the locator on up to `workers` threads. The grid moves that
// came back are not jumps; they go to `passing` when given. `envelopeGone`, when given, is called
// once the whole-mix envelope the jumps are read on, and the bars of the windows no walk reads,
// have been let go (not at all when the mix is too short to read), so that a caller can start
// other whole-mix work only then.
void findTimingJumps(const PlanarChannels& channels, uint32_t rate,
                     const std::vector<double>& windowTempos, const Options& options,
                     Findings& findings, size_t workers = 1,
                     std::vector<PassingPhase>* passing = nullptr,
                     const std::function<void()>& envelopeGone = {});

// The passing phases the timing-jump walk found are clashes too: the other deck's drums masked
// the track's kicks so well that only one phase shows in the onsets while they played.
void findBeatClashes(const PlanarChannels& channels, uint32_t rate,
                     const std::vector<double>& windowTempos, const Options& options,
                     Findings& findings, const std::vector<PassingPhase>& passing = {});

// An open run of clashing windows: its start (−1 when none is open) and its length in windows.
struct ClashRun {
    double start = -1.0;
    int32_t length = 0;
};

// Beat clashes from `first` on that overlap or touch become one, from the earliest start to the
// latest end at the highest confidence: the phase runs, the short runs across a moved grid and a
// drifting deck's runs may each read part of one clash. A clash read across a timing jump among
// findings[0, first) and one read across none stay apart: the first is that jump heard from the
// windows, and goes with it.
void mergeOverlappingClashes(Findings& findings, size_t first);

// Ends the run at time x, reporting it when it lasted clashMinSeconds or more.
void closeClashRun(ClashRun& run, double x, const Options& options, Findings& findings);

} // namespace quillbarrow::scan
