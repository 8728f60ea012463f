#pragma once

#include "scan/scan_readings.h"
#include "scan/scan_types.h"

#include <functional>

// The timing stage of the mix check: timing jumps (the beat grid moves by tens of milliseconds
// and holds), read from a millisecond onset envelope against the window tempos, and beside them
// the beat clashes.
namespace quillbarrow::scan {

// The thread body: timing jumps, stage "timing" complete, beat clashes (read beside the jumps,
// scan/beat_clash), stage "clash" complete.
void runTimingDetector(const ScanReadings& readings, Findings& findings);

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

} // namespace quillbarrow::scan
