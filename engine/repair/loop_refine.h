#pragma once

#include "model/audio_graph.h"

#include <cstdint>

namespace quillbarrow::repair {

// How many frames to remove to take a loop left running out of the mix. The loop starts at
// `at` seconds and repeats a `period` of seconds `repeats` times; the nominal removal is
// (repeats − 1) periods, refined within ±tolerance of it so that the audio just before the end
// of the first repeat matches the audio just before the end of the removal (an uncentred
// correlation of up to one second of every channel).
//
// `correlation` is the match at the chosen length (0 … 1) and `exact` says it reaches 0.95. The
// empty refinement (0, 0, false) answers every request that cannot be refined: fewer than two
// repeats, a period not above 0 or under a tenth of a second, a loop too close to the start for
// the comparison window, or a search that would run past the end of the audio.
struct LoopCutRefinement {
    int64_t removeFrames = 0;
    double correlation = 0.0;
    bool exact = false;

    bool operator==(const LoopCutRefinement&) const = default;
};

// Throws std::runtime_error("Invalid loop range.") when `at` or `period` is not a finite number.
// Pure: safe on any number of threads at once.
LoopCutRefinement refineLoopCut(const PlanarChannels& channels, uint32_t sampleRate,
                                int32_t repeats, double at, double period, double tolerance);

} // namespace quillbarrow::repair
