#pragma once

#include "scan/scan_types.h"

#include <cstddef>
#include <utility>
#include <vector>

// A track whose pattern holds two hits of nearly one weight a fraction of a beat apart (an
// accent pushed late, a shuffled second hit) has no one fullest phase: window after window the
// fullest phase goes from one hit to the other and back. The timing-jump walk follows the same
// trade: it sees the grid move by the distance between the hits and come back, the way another
// deck's louder drums passing by move it. A deck laid over the track brings its phase in once;
// the track's own trade goes on in the music either side. Pure functions; any thread.
namespace quillbarrow::scan {

// The fullest phase of one clash window that read two recurring phases: the window's start (s)
// and its bin of the beat, in `bins` equal bins.
struct WindowPhase {
    double start = 0.0;
    int bin = 0;
};

// How many times the fullest phase moved by `moveBeats` (a fraction of the beat, either way,
// within one bin) from one window to the next (4 to 8 s later) among `windows` (in time order,
// `bins` bins a beat) that lie within 60 s before `start` or within 60 s from `end`. A move under
// two bins, which the fullest phase wanders by on its own, counts none.
int phaseTradesAround(const std::vector<WindowPhase>& windows, int bins, double start, double end,
                      double moveBeats);

// A passing phase around which the fullest phase traded places this often is the track's own.
inline constexpr int kOwnTrades = 3;

// The confidence a clash read within such a stretch keeps at most: there the windows cannot tell
// a second deck from the track's own second hit.
inline constexpr double kTradedClashConfidence = 0.5;

// Lowers to kTradedClashConfidence each beat clash from index `firstClash` of `findings` above it
// that lies within one of the stretches `traded` (seconds; a window's step of 4 s either way).
void lowerClashesWithinTrades(const std::vector<std::pair<double, double>>& traded,
                              size_t firstClash, Findings& findings);

} // namespace quillbarrow::scan
