#pragma once

#include "scan/scan_types.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

// Transitions made half a beat out, read across their whole overlap. Over a transition of
// 16 bars both tracks sound for 27 s at 140 BPM, longer than a 12-s stretch and the 4 s either
// side of it: every side such a stretch reads holds some of both tracks, and where the two
// tracks' bars look alike half a beat apart (hats on every sixteenth, a snare on the three) the
// move hides in the mixture. A stretch as long as the overlap reads the outgoing track alone
// before it and the incoming one alone after it: their bars match half a beat on, in every band,
// as the stretch slides on for a few steps. A transition made on the beat between tracks whose
// bars look alike half a beat apart leans so for a step at most; a timing jump or a brake moves
// the grid by nearly half a beat at one place, and the sides are read as if the jump found there
// had not happened. Pure functions; any thread.
namespace quillbarrow::scan {

// Adds a beat clash over every run of two or more long stretches in a row (28 s, from
// `firstWindow` on, every 4 s) across which the grid leans half a beat on: the clash onset
// envelope `envelope` (values `u` seconds apart, audio `duration` seconds long) leans by 0.3 or
// more (halfBeatLean) and every band of the mono audio `mono` (`rate` Hz, hops of `hop` samples,
// rises over `riseHops` hops) leans too (everyBandLeansHalfABeatOn). A stretch whose sides reach
// a timing jump of a quarter of a beat or more among
// `findings` (before index `firstClash`) is read with the jump undone: the audio after it put
// back by its step, its window left out; a run of such stretches must hold for four. The clash
// is reported where the run's stretches all meet, 16 s at least, cut short of every timing jump
// found there (where less than 12 s is left, not at all); a run that meets a beat clash
// found from `firstClash` on is that clash, and its span (the first stretch's start to the last
// one's end) goes to `leaning`, when given: the grid read across the whole overlap moved, which
// the sides of a shorter clash, read inside the overlap, may not show.
void addLongHalfBeatTransitions(const std::vector<float>& envelope, double u, double duration,
                                const std::vector<double>& windowTempos, double firstWindow,
                                std::span<const float> mono, uint32_t rate, int32_t hop,
                                int32_t riseHops, Findings& findings, size_t firstClash,
                                std::vector<std::pair<double, double>>* leaning = nullptr);

} // namespace quillbarrow::scan
