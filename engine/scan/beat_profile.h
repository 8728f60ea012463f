#pragma once

#include <cstddef>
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
    size_t origin = 0;           // envelope index of phase 0
    double beat = 0.0;           // beat length in envelope values (fractional)
    std::vector<double> average; // mean envelope at origin + s, + s + beat, … for s = 0, 1, …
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

} // namespace quillbarrow::scan
