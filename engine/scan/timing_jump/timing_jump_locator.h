#pragma once

#include "model/audio_graph.h"

#include <cstdint>

// Measures one timing jump: the beat grid before a stretch and the grid after it agree on the
// tempo but land `step` apart; the onset at which the beats change from one grid to the other
// is where the jump happened. Serves the timing-jump detector and the bridge's proposal of a
// fix. Never fails: an empty result means nothing could be measured.
namespace quillbarrow::scan {

struct TimingJump {
    bool valid = false;   // both grids found, same tempo, a step of at least 5 ms
    bool located = false; // the onset where the beats change grid was found
    double at = 0.0;      // seconds: that onset
    double step = 0.0;    // seconds, positive when the beats land later after the jump
    double beat = 0.0;    // seconds: the beat length before
    // The bars after the stretch are the bars before it moved: their folds match each other as
    // well as each side's halves match each other (another track's drums that come in and go
    // out again add a pattern of their own, and do not).
    bool sameMusic = false;
    // How firmly the step is pinned where it was read across whole bars (zero otherwise): the
    // fold of the bars after matching the fold before moved, the weakest match of either side's
    // halves with each other (the grid holding on both sides), the bands on their own that read
    // the same step, and the share of all the evidence either way that the turn at the onset holds.
    double acrossMatch = 0.0;
    double sidesSteady = 0.0;
    int bandsAgreeing = 0;
    double turnShare = 0.0;
};

// `from` and `to` are seconds within the channels; `bpmHint` the tempo to search around. With
// MORROWDALE_SCAN_DEBUG set in the environment (read once per process) the measurement is
// traced to the standard error stream.
TimingJump locateTimingJump(const PlanarChannels& channels, uint32_t rate, double from, double to,
                            double bpmHint);

// Whether the measurement pinned the step (see the evidence fields above): read across whole bars
// that match moved, each side's bars steady, two bands or more on their own reading it, and the
// turn at the onset holding at least half of the evidence either way.
bool timingJumpPinned(const TimingJump& jump);

// How sure a jump of `stepMs` is: by its size, full from `sureMs` on, unless the measurement
// pinned it (see the evidence fields above), when a small step is as sure as a large one.
double timingJumpConfidence(double stepMs, const TimingJump& jump, double sureMs);

// A step (any unit) taken within a beat of the same unit, in (-beat/2, beat/2]: the bars' pattern
// may repeat every beat, so a fold cannot tell a step from one a whole beat further.
double withinBeat(double step, double beat);

} // namespace quillbarrow::scan
