#pragma once

#include "scan/clash/clash_phases.h"

#include <span>
#include <vector>

// Whether a second beat phase came in over the music or left it. Another deck's drums laid over
// a track add a phase of the beat that the music around them does not play, while the track's
// own beat goes on there: the stretch is the music on one side of it plus another train of hits.
// A track's own syncopation plays the same phases a few seconds before and after, and a
// breakdown or an intro on one side has no beat of its own there. Pure functions; any thread.
namespace quillbarrow::scan {

// The onset peak weight of `peaks` in each of `bins` phase bins of a beat `beat` values long.
std::vector<double> phaseWeights(const std::vector<OnsetPeak>& peaks, double beat, int bins);

// The share of the onset peak weight of [first, end) (envelope values) in each of `bins` phase
// bins of a beat `beat` values long; all 0 when there is no peak.
std::vector<double> phaseShares(std::span<const float> envelope, size_t first, size_t end,
                                double beat, int bins);

// The share of the phase around bin `centre` of `shares` (that bin and its neighbours).
double shareAround(const std::vector<double>& shares, int centre, int bins);

// The phase shares (as phaseShares) of the music either side of the window [first, end)
// (envelope values of `u` seconds): the 16 s ending 4 s before it and the 16 s starting 4 s
// after it, cut at the ends of the audio. A side of which under 8 s lies inside the audio is
// empty.
struct SideShares {
    std::vector<double> before, after;
};
SideShares sideShares(const std::vector<float>& envelope, size_t first, size_t end, double beat,
                      int bins, double u);

// Whether phase `secondBin` (that bin and its neighbours) of the window [first, end) was added
// to the music of the 16 s ending 4 s before it or of the 16 s starting 4 s after it: that side
// holds under half the window's share of the peak weight in that phase, yet at least half its
// share in the fullest phase `mainBin`.
bool secondPhaseAdded(const std::vector<float>& envelope, size_t first, size_t end, double beat,
                      int bins, int mainBin, int secondBin, double u);

} // namespace quillbarrow::scan
