#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

// The beat grid either side of a stretch where two beat phases sounded. A DJ who brings a track
// in on the beat leaves the mix on one grid: the bars after the transition fall where the bars
// before it would have gone on falling, at the same tempo. A track brought in out of phase, or
// left a little fast, carries on after the other has gone on a grid moved by part of a beat or
// running at another tempo. A second track's drums laid over a track for a while leave the grid
// where it was, but add hits on a phase of the beat that the track has on neither side. Pure
// functions; any thread.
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

// The grid a tempo read good to about 0.05 % carries across a stretch and its sides (some 40 s,
// 80–120 beats) lands within this part of a beat of where the music goes on.
inline constexpr double kCarriedSlackBeats = 0.045;

// Measured on generated club mixes of six styles: the tempo read either side of a transition
// made on the beat agrees within 0.06 %; a deck left 1 % fast reads 0.92–1.01 % apart. Readings
// this close (a relative step under it) are one tempo.
inline constexpr double kOneTempoStep = 0.001;

// readGridAcross reads 16 s either side of a stretch, 4 s clear of it: the sides reach this far.
inline constexpr double kGridSidesReach = 20.0;

// A mix does not step its tempo by a tenth across a clash: sides read that far apart (at 2/3 or
// 3/4 of the other's beat) are one side's tempo misread.
inline constexpr double kMisreadTempoStep = 0.1;

// The grid read across a stretch moved by about half a beat from this part of a beat on (20 of
// the 48 bins it reads a beat in).
inline constexpr double kHalfBeatMoveBeats = 20.0 / 48.0;

// A change made to envelope values before a grid is read on them (the values from the audio's
// value `origin` on), such as undoing a timing jump found near the stretch.
using ValuesAdjust = std::function<void(std::vector<float>& values, size_t origin)>;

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

// The grid either side of the stretch [start, end) (seconds) of the clash onset envelope
// `envelope` (values `u` seconds apart): 16 s of it ending 4 s before the stretch and 16 s of it
// starting 4 s after, folded on bars of four beats at the window tempos read there. A side cut
// short by the audio's start or end is read over what there is, from 8 s on.
// `origin` is the index of the audio's value that `envelope` starts with (a band's rises read
// over a stretch and its sides only).
GridAcross readGridAcross(const std::vector<float>& envelope, double u, double start, double end,
                          const std::vector<double>& windowTempos, size_t origin = 0);

// Where the grid across a clash read on windows [start, end) (seconds) is read to: each window
// reads `reach` seconds past its start, so the stretch runs that far past the clash, up to
// `readEnd` (where the audio read ends), and never ends before the clash starts.
inline double clashReadTo(double start, double end, double reach, double readEnd) {
    return std::max(start, std::min(end + reach, readEnd));
}

// Whether the grid moved across the stretch the way an incoming track left out of phase or a
// little fast moves it: by about half a beat at one tempo, or to a tempo `minStepPercent` or
// more apart and less than `maxStepPercent` (beyond that it is a tempo change of its own).
bool gridMoved(const GridAcross& grid, double minStepPercent, double maxStepPercent);

// Whether the bars after the stretch, at the tempo of those before it, match them half a beat on
// (as gridMoved reads that move) clearly better than where they were, by 0.25 or more. Over a
// transition's overlap each side holds some of both tracks, and the bars either side still match
// on the old grid at up to half: the move shows in how much better they match moved.
bool gridLeansHalfABeatOn(const GridAcross& grid);

// How much better the bars after the stretch [start, end) (seconds) match those before it half a
// beat on than where they were (each a bin either way), −2 … 2, the sides read as
// readGridAcross reads them, on the envelope `envelope` whose first value is the audio's value
// `origin` (values `u` seconds apart): one band's onsets read over the stretch and its sides
// only. −2 (unread) where a side leaves the envelope, lacks a tempo, or the tempos either side
// differ by 0.1 % or more.
double halfBeatLean(const std::vector<float>& envelope, size_t origin, double u, double start,
                    double end, const std::vector<double>& windowTempos);

// The window tempos folded into the octave of `reference` (within a factor 1.5 of it), unread
// ones (0) left as they are: one side's beat read at half or twice its tempo, read again at the
// other's.
std::vector<double> inOctaveOf(const std::vector<double>& tempos, double reference);

// Whether the mix goes on across the stretch on the grid it had, at its tempo, and the stretch
// adds no phase of the beat that neither side has: two beat phases there are the tracks' own.
// Where the audio's edge leaves one side, the stretch adding no phase to that side suffices.
bool gridKeptNothingAdded(const GridAcross& grid);

} // namespace quillbarrow::scan
