#pragma once

#include "scan/loop/loop_detector.h"

#include <cstddef>

// The music heard around a loop that the cycles alone cannot tell: whether the track goes on
// after it, whether the bars either side repeat its cell, whether its cycles alternate, whether
// it is a held sound. Sample positions and lengths in samples unless told.
namespace quillbarrow::scan::loops {

// The mid-band correlation of the `span` samples after a loop ending at sample `end` with its last
// `span` samples (at the best even lag within kMaxLag); 0 where the audio ends too soon.
double endingRepeats(const LoopContext& c, size_t end, size_t span);

// The mid-band correlation of the `span` samples before a loop from `start` to `end` with its last
// `span` samples; 0 where the audio starts too late.
double leadInRepeats(const LoopContext& c, size_t start, size_t end, size_t span);

// Whether a loop of few cycles of `cycle` samples (`beats` beats) from `start` to `end` is a part
// of the song, unlike the music either side of it, rather than a loop left running.
bool partOfTheSong(const LoopContext& c, size_t start, size_t end, size_t cycle, double beats);

// Why a loop of few cycles may be the track's own, read from the cycles either side of it; none
// when the track around goes on with its pattern.
const char* fewCyclesDoubt(const LoopContext& c, size_t start, size_t end, size_t cycle);

// Whether the cycles of a loop of `cycle` samples from `start` alternate: a phrase of two cycles.
bool cyclesAlternate(const LoopContext& c, size_t start, size_t cycle, const LoopMatch& m);

// Whether the cycle of `cycle` seconds from `start` s repeats as well off the grid: a held sound.
bool heldSound(const LoopContext& c, double start, double cycle, double beat);

} // namespace quillbarrow::scan::loops
