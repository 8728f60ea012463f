#pragma once

#include "bridge/qb_values.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace morrowdale {

// The answers of the engine's fix operations as the mix-check fix flow uses them. An answer that
// names no usable fix gives none; a measure that is not a finite number reads as 0. The timing
// jump still comes as an engine dictionary, whose entries that are missing or not numbers take
// their defaults (0, false).

// A beat-aligned splice from `out` to the later frame `inFrame`, with how alike the two sides are.
struct SpliceCut {
    int64_t out = 0;
    int64_t inFrame = 0;
    double score = 0.0;
    double bass = 0.0;
    double mids = 0.0;
    bool onGrid = false;
    double bpm = 0.0;
    QString note; // the engine's one-line description

    bool operator==(const SpliceCut&) const = default;
};

// How many frames after the first cycle of a running loop to remove.
struct LoopCutFix {
    int64_t removeFrames = 1; // at least 1
    double correlation = 0.0;
    bool exact = false;

    bool operator==(const LoopCutFix&) const = default;
};

// Where a timing jump lies and its signed size: remove `stepFrames` before `at` when positive,
// insert that many at `at` when negative.
struct TimingJumpFix {
    int64_t at = 0;
    int64_t stepFrames = 0;
    int64_t beatFrames = 0; // one beat at the local tempo

    bool operator==(const TimingJumpFix&) const = default;
};

// None unless the cut is valid.
std::optional<SpliceCut> toSpliceCut(const QBSpliceCut& answer);
// None unless it removes at least 1 frame.
std::optional<LoopCutFix> toLoopCutFix(const QBLoopCut& answer);
// None unless the jump is valid.
std::optional<TimingJumpFix> toTimingJumpFix(const QBTimingJump& answer);

} // namespace morrowdale
