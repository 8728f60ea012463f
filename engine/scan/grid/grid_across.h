#pragma once

#include "model/audio_graph.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

// The beat grid either side of a stretch: whether the bars after it fall where the bars before it
// would have gone on falling, and how much of a beat the stretch plays that neither side does.
// Pure functions; any thread.
namespace quillbarrow::scan {

// The mean of `envelope` over [from, to) seconds (values `u` seconds apart) at each of N places
// of a period of `period` values, the place counted from the audio's start; `origin` is the index
// of the audio's value that `envelope` starts with. A place no value falls on reads 0.
template <size_t N>
std::array<double, N> foldedMeans(const std::vector<float>& envelope, double u, double from,
                                  double to, double period, size_t origin = 0) {
    std::array<double, N> sum{};
    std::array<size_t, N> count{};
    const auto first = std::max(origin, static_cast<size_t>(std::max(0.0, std::floor(from / u))));
    const size_t end =
        std::min(envelope.size() + origin, static_cast<size_t>(std::max(0.0, to / u)));
    // The place in the period is carried from value to value rather than taken modulo the
    // period for each: the sides span tens of thousands of values and are read every 4 s.
    double at = std::fmod(static_cast<double>(first), period);
    const double binsPerValue = static_cast<double>(N) / period;
    for (size_t k = first; k < end; ++k) {
        const auto bin = std::min(N - 1, static_cast<size_t>(at * binsPerValue));
        sum[bin] += envelope[k - origin];
        ++count[bin];
        at += 1.0;
        if (at >= period) at -= period;
    }
    for (size_t b = 0; b < N; ++b)
        sum[b] = count[b] > 0 ? sum[b] / static_cast<double>(count[b]) : 0.0;
    return sum;
}

// The onset envelope the grid is read on: the rise of the low-band and the full-band log energy,
// each compared over about 30 ms (a sustained bass or pad ripples over 10 ms as much as a drum
// hit rises). One value per hop of `hop` samples, as lowBandEnvelope gives it.
std::vector<float> twoBandOnsetEnvelope(const PlanarChannels& channels, uint32_t rate, int32_t hop);

// The grid a tempo read good to about 0.05 % carries across a stretch and its sides (some 40 s,
// 80–120 beats) lands within this part of a beat of where the music goes on.
inline constexpr double kCarriedSlackBeats = 0.045;

struct GridAcross {
    bool read = false;      // both sides lie inside the audio and have a tempo
    double tempoStep = 0.0; // the tempo after over the tempo before, minus 1
    double keptMatch = 0.0; // how alike the bars either side are on one grid, −1 … 1
    // … the best within kCarriedSlackBeats of that grid: as far as the tempo read carries it
    // across the stretch, the same grid.
    double carriedMatch = 0.0;
    double movedMatch = 0.0;  // … with the bars after moved by `movedBeats`, the best fit
    double movedBeats = 0.0;  // within half a beat either way
    double addedPhases = 0.0; // the stretch's beat, folded, above both sides (mean excess)
    // Where the audio starts or ends too soon for one side: the other side alone was read, and
    // `addedPhases` is the stretch's beat above that side.
    bool oneSide = false;
};

// The grid either side of the stretch [start, end) (seconds) of the onset envelope
// `envelope` (values `u` seconds apart): 16 s of it ending 4 s before the stretch and 16 s of it
// starting 4 s after, folded on bars of four beats at the window tempos read there. A side cut
// short by the audio's start or end is read over what there is, from 8 s on.
// `origin` is the index of the audio's value that `envelope` starts with (a band's rises read
// over a stretch and its sides only).
GridAcross readGridAcross(const std::vector<float>& envelope, double u, double start, double end,
                          const std::vector<double>& windowTempos, size_t origin = 0);

} // namespace quillbarrow::scan
