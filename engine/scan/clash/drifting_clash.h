#pragma once

#include "scan/clash/clash_phases.h"
#include "scan/scan_types.h"

#include <cstdint>
#include <utility>
#include <vector>

// Beat clashes that drift: an incoming deck left a little fast or slow puts its beats on a phase
// that moves through the outgoing deck's beat by a fraction of a percent of a beat per beat.
// Folded onto one beat for a few seconds its hits smear over several phases, and they only
// share the window with the other deck's steady ones while the two overlap. Read against a beat
// a little longer or shorter, the drifting hits line up again, beat after beat, while the other
// deck's stay on the window's own beat: two trains at two rates, which one track playing alone
// never shows (its hits all follow one beat, whatever tempo the window read). Pure functions;
// any thread.
namespace quillbarrow::scan {

// What one stretch shows of a drifting second train.
struct DriftReading {
    double mainRecurrence = 0.0; // the steady train on the window's beat: share of beats struck
    double rate = 0.0;           // the second train's beat is beat × (1 + rate)
    double recurrence = 0.0;     // share of the beats, away from the steady train, it is struck on
    double background = 0.0;     // the typical share of a phase at that rate
    double level = 0.0;          // its typical hit over the steady train's
    bool drifting = false;       // a steady train and a drifting one sound together
};

// The reading of the peaks of [first, end) (envelope values) against a beat `beat` values long.
DriftReading readDrift(const std::vector<OnsetPeak>& peaks, double first, double end, double beat);

// A stretch of the mix in which a drifting clash sounds: seconds, and the number of windows
// (one every 4 s) that read it.
struct DriftRun {
    double start = -1.0;
    double end = -1.0;
    int32_t steps = 0; // windows read in it
};

// The runs of drifting clash along the clash envelope `envelope` (values `u` seconds apart) of
// audio `duration` seconds long, read in windows every 4 s from `firstWindow` against the
// window tempos.
std::vector<DriftRun> driftingClashRuns(const std::vector<float>& envelope, double u,
                                        double duration, const std::vector<double>& windowTempos,
                                        double firstWindow);

// Adds the drifting clashes along `envelope` to `findings`: a run that meets a beat clash found
// from index `firstClash` on widens it, any other is appended as a beat clash of its own. The
// runs reported (start, end seconds) go to `runs`, when given.
void addDriftingClashes(const std::vector<float>& envelope, double u, double duration,
                        const std::vector<double>& windowTempos, double firstWindow,
                        const Options& options, Findings& findings, size_t firstClash,
                        std::vector<std::pair<double, double>>* runs = nullptr);

} // namespace quillbarrow::scan
