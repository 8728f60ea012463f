/*
 * Filters the engine's fix answers: an unusable one becomes nullopt, the others are returned for
 * the fix flow.
 */
#include "base/fix_values.h"

#include "base/engine_values.h"

namespace morrowdale {

std::optional<QBSpliceCut> usableSpliceCut(QBSpliceCut answer) {
    if (!answer.valid) return std::nullopt;
    // The argument is this function's own copy, so replacing its fields through pointers leaves
    // the caller's record as it was.
    for (double* measure : {&answer.score, &answer.bass, &answer.mids, &answer.bpm})
        *measure = finiteOr(*measure);
    return answer;
}

std::optional<QBLoopCut> usableLoopCut(QBLoopCut answer) {
    if (answer.removeFrames < 1) return std::nullopt;
    answer.correlation = finiteOr(answer.correlation);
    return answer;
}

std::optional<TimingJumpFix> toTimingJumpFix(const QBTimingJump& answer) {
    if (!answer.valid) return std::nullopt;
    return TimingJumpFix{answer.atFrame, answer.stepFrames, answer.beatFrames};
}

} // namespace morrowdale
