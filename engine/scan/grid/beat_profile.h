#pragma once

#include <cstddef>
#include <functional>
#include <vector>

// The onset envelope of a stretch folded onto one beat, and how far the beats of one stretch
// lie from those of another.
//
// The timing-jump detector compares the beat phase of neighbouring windows. Taking each window's
// strongest phase alone fails on breakbeats: where a kick falls half a beat off (drum & bass,
// dubstep), the strongest phase flips between the beat and the off-beat from one window to the
// next, hiding real jumps among half-beat flips. Lining up the whole folded profiles of two
// windows follows every hit of the pattern at once, so the pattern's own off-beat hits move with
// it. Pure values and functions; any thread.
namespace quillbarrow::scan {

struct BeatProfile {
    size_t origin = 0; // envelope index of phase 0
    double beat = 0.0; // beat length in envelope values (fractional)
    // Mean envelope at origin + s, + s + beat, … for s = 0, 1, …; single precision, like the
    // envelope it averages: a three-hour mix holds thousands of these bars at once.
    std::vector<float> average;
};

// How many envelope values later the beats of `later` fall than those of `earlier`, measured on
// the beat of `earlier` within ±maxLag (and at most half that beat): the shift of `later`'s
// profile that best matches `earlier`'s (the highest correlation of their deviations from their
// means; the smallest shift on ties). 0 when either profile is empty or flat. Searched coarse to
// fine: the profiles summed over runs of `step` values and compared at every shift of whole runs,
// then every shift within one run of the highest few peaks of that. With a step of 1 every shift
// is tried; longer steps give the same answer wherever the best match stands out over a run's
// width, at a small part of the work on long profiles (a bar's).
double profileLag(const BeatProfile& earlier, const BeatProfile& later, size_t maxLag, size_t step);

// How alike the two profiles are with `later` moved `lag` envelope values earlier: the
// correlation coefficient of their deviations from their means, −1 … 1; 0 when either is empty
// or flat.
double profileMatch(const BeatProfile& earlier, const BeatProfile& later, double lag);

// How clearly the envelope values [first, end) repeat from bar to bar when folded onto a bar of
// `barValues` (fractional) values: the coefficient of variation of the folded profile. A pattern
// folded onto its own bar keeps its hits apart; folded onto a bar of the wrong length, each hit
// lands at another place in every bar and the profile evens out. 0 when there is nothing to fold.
double barContrast(const std::vector<float>& env, size_t first, size_t end, double barValues);

// The tempo that the envelope values [first, end) follow, given a reading `bpm` of them (`u`
// seconds per value): `bpm` itself, or 4/3 or 3/2 of it where bars of four such beats fold the
// stretch clearly better. A beat grid over half-time drums may lock onto three quarters or two
// thirds of their beat (one beat to a kick every so often); bars of the true beat then repeat
// the pattern, while bars of the slow reading hold a bar and a third or a half of it.
double trueReading(const std::vector<float>& env, size_t first, size_t end, double bpm, double u);

// The tempos of 30-s windows with each slow reading replaced by its true reading:
// `readingOf(k, bpm)` gives the true reading of window k read at `bpm` (trueReading of its
// envelope). Only windows whose faster reading (4/3 or 3/2) lies within 8 % of a neighbour's
// tempo are looked at, each once; a correction may make the next window one of them. Music in
// four (a kick on every beat) folds about as well on bars of three beats as of four, and is
// never looked at unless a neighbour plays at that faster tempo.
std::vector<double> trueWindowTempos(const std::vector<double>& windowTempos,
                                     const std::function<double(size_t, double)>& readingOf);

} // namespace quillbarrow::scan
