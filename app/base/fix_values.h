#pragma once

#include "bridge/qb_values.h"

#include <cstdint>
#include <optional>

namespace morrowdale {

// The answers of the engine's fix operations as the mix-check fix flow uses them. The splice and
// the loop cut are the bridge's records (QBSpliceCut, QBLoopCut); an answer that names no usable
// fix gives none, and a measure that is not a finite number reads as 0. The timing jump is read
// into frames where the fix flow wants them.

// Where a timing jump lies and its signed size: remove `stepFrames` before `at` when positive,
// insert that many at `at` when negative.
struct TimingJumpFix {
    int64_t at = 0;
    int64_t stepFrames = 0;
    int64_t beatFrames = 0; // one beat at the local tempo

    bool operator==(const TimingJumpFix&) const = default;
};

// None unless the cut is valid.
std::optional<QBSpliceCut> usableSpliceCut(QBSpliceCut answer);
// None unless it removes at least 1 frame.
std::optional<QBLoopCut> usableLoopCut(QBLoopCut answer);
// None unless the jump is valid.
std::optional<TimingJumpFix> toTimingJumpFix(const QBTimingJump& answer);

} // namespace morrowdale
