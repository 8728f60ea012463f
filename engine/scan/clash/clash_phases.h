#pragma once

#include "model/audio_graph.h"
#include "scan/median.h"

#include <cstdint>
#include <span>
#include <vector>

// What the beat-clash detector reads in each window: onset peaks, and whether they fall in two
// beat phases that both sound beat after beat.
//
// Two tracks out of phase put their kicks, snares and basses on two phases of the beat, each
// phase struck on nearly every beat. A single track can also put much of its onset weight off
// the beat (a syncopated kick, a loud off-beat hat), but only on some beats or only lightly: it
// is the recurrence of both phases, not their share of the weight, that tells a clash. Two tracks
// apart also leave quieter phases between their beats, while a dense pattern of one track
// (swung sixteenths, bass notes, the hats of a track whose kicks a filter sweep or a bass swap
// took away) sounds on nearly every phase alike. Pure functions; any thread.
namespace quillbarrow::scan {

// The onset envelope of the clash detector: the rise of the low-band and the full-band log
// energy, each smoothed and compared over about 30 ms. Over the 10 ms of the timing envelope a
// sustained bass or pad ripples by as much as a drum hit rises, and its ripple peaks scatter
// over every phase of the beat; over 30 ms they settle while the hits still stand out. One value
// per hop of `hop` samples, as lowBandEnvelope gives it.
std::vector<float> clashOnsetEnvelope(const PlanarChannels& channels, uint32_t rate, int32_t hop);

// The hops over which clashOnsetEnvelope measures a rise (about 30 ms, at least 1).
int32_t clashRiseHops(uint32_t rate, int32_t hop);

// The bin of a position's phase on a beat `beat` values long (phases in `bins` equal bins), and
// how many bins apart two bins lie round the beat.
int binOf(double position, double beat, int bins);
int circularDistance(int a, int b, int bins);

struct OnsetPeak {
    double position = 0.0; // envelope values from the start of the audio
    double value = 0.0;
};

// The onset peaks of the stretch [first, end) of `envelope` (envelope values), into `peaks`:
// its local maxima that rise above three times the stretch's mean.
void stretchPeaks(std::span<const float> envelope, size_t first, size_t end,
                  std::vector<OnsetPeak>& peaks);

// The share of the peaks of the stretch [first, end) of `envelope` that come back `period`
// values later or earlier at the same height (within 3 %, a few values either way): near 1
// where the stretch replays one recording (a loop left running, a produced drum loop), far
// below where a player or two decks play the pattern again. Peaks whose partner would lie
// outside the stretch on both sides are not counted; 0 when none is left.
double repeatedShare(const std::vector<float>& envelope, const std::vector<OnsetPeak>& peaks,
                     size_t first, size_t end, double period);

// Whether the peaks of the stretch [first, end) (envelope values) sound in two phases of the
// beat (`beat` values long, phases in `bins` equal bins): the phase bin `mainBin` and one at
// least `minBinDistance` bins from it must each hold, on at least 60 % of the beats whose
// phase lies inside the stretch, a peak at least half as high as the typical (median) per-beat
// peak of the stronger of the two; and on each arc of the beat between them some phase must
// hold one, so counted, on a share of the beats at least 0.15 below the rarer of the two. A
// phase takes in the bins either side of its own. Two phases whose typical peaks lie within a
// factor 0.3 of each other, the second not within two bins of the off-beat, may each be counted
// against its own typical peak instead, when both then sound on at least 75 % of the beats.
//
// With `spanBeats` above 1, a phase recurs on spans of that many beats instead of on every beat:
// it counts as struck on a span where any of its beats holds such a peak. A backbeat pattern
// puts its kick and its snare on one phase but leaves some beats of each bar without either
// (a drum & bass or a two-step kick falls off the beat), so each track's phase sounds on every
// half bar though not on every beat.
bool twoRecurringPhases(const std::vector<OnsetPeak>& peaks, double first, double end, double beat,
                        int bins, int mainBin, int minBinDistance, int spanBeats = 1);

// Every second phase (bin) that passes the test of twoRecurringPhases with `mainBin`, in bin
// order.
std::vector<int> recurringSecondPhases(const std::vector<OnsetPeak>& peaks, double first,
                                       double end, double beat, int bins, int mainBin,
                                       int minBinDistance, int spanBeats = 1);

} // namespace quillbarrow::scan
