#pragma once

#include "scan/scan_types.h"

#include <functional>
#include <vector>

// Beat clashes judged over a whole transition. While two tracks overlap out of phase, the 8-s
// windows of the phase test see both beats only as long as both decks sound at full level, and in
// a breakbeat or through a bass swap made inside a beat that can be shorter than a clash's
// minimum, or never long enough in one window. Across the whole transition the grid says more:
// an incoming deck brought in half a beat out carries the mix on after the transition on a grid
// moved by half a beat, and one left a little fast on a grid at another tempo, and the grid read
// across the overlap keeps moving that way as the stretch slides over it. One track playing on
// alone, or a transition made on the beat, keeps its grid. Pure functions; any thread.
namespace quillbarrow::scan {

// A stretch across which the grid moved the way an out-of-phase transition moves it, seconds.
struct MovedGridRun {
    double start = -1.0;
    double end = -1.0;
    int positions = 0; // slid stretches in a row that read the move
};

// The runs along the clash onset envelope `envelope` (values `u` seconds apart, audio `duration`
// seconds long) over which a stretch of 12 s, slid 4 s at a time from `firstWindow` on, reads the
// grid either side of it moved at least `minPositions` times in a row: as gridMoved reads it
// (tempo steps from `minStepPercent` up to `maxStepPercent`), or at one tempo with the bars
// after matching those before a good deal better half a beat on than where they were (over the
// overlap each side holds some of both tracks). Each stretch is read at the window tempos given
// and, where they differ, at the median tempo of the windows around, which a tempo window
// misread over the overlap does not move.
//
// `drifting`, when given, gets the runs of at least four stretches in a row across which the
// window tempos themselves read a step from `minStepPercent` up to `maxStepPercent`: a deck left
// running a little fast or slow, which neither a jump nor a splice of one recording reads.
std::vector<MovedGridRun> movedGridRuns(const std::vector<float>& envelope, double u,
                                        double duration, const std::vector<double>& windowTempos,
                                        double firstWindow, double minStepPercent,
                                        double maxStepPercent, int minPositions,
                                        std::vector<MovedGridRun>* drifting = nullptr);

// Adds a beat clash for every such run of at least four stretches that meets no beat clash
// found from index `firstClash` on (a clash read there already stands as read). A run of three
// counts too when `confirms` holds for each of its stretches (given its start and end, seconds):
// where the sides of a stretch reach into a transition's overlap or a change after it, the move
// may show over only three. When `confirms` is given, a longer run across which the grid reads
// one tempo (a half-beat move, not a deck left fast) needs it to hold for one stretch at least.
// `drifting`, when given, gets movedGridRuns' drifting runs.
void addClashesAcrossMovedGrids(const std::vector<float>& envelope, double u, double duration,
                                const std::vector<double>& windowTempos, double firstWindow,
                                double minStepPercent, const Options& options, Findings& findings,
                                size_t firstClash,
                                const std::function<bool(double, double)>& confirms = {},
                                std::vector<MovedGridRun>* drifting = nullptr);

} // namespace quillbarrow::scan
