#include "base/fix_values.h"

#include "base/engine_values.h"

namespace morrowdale {

std::optional<SpliceCut> toSpliceCut(const QBSpliceCut& answer) {
    if (!answer.valid) return std::nullopt;
    return SpliceCut{answer.outFrame,        answer.inFrame,
                     finiteOr(answer.score), finiteOr(answer.bass),
                     finiteOr(answer.mids),  answer.onGrid,
                     finiteOr(answer.bpm),   QString::fromStdString(answer.note)};
}

std::optional<LoopCutFix> toLoopCutFix(const QBLoopCut& answer) {
    if (answer.removeFrames < 1) return std::nullopt;
    return LoopCutFix{answer.removeFrames, finiteOr(answer.correlation), answer.exact};
}

std::optional<TimingJumpFix> toTimingJumpFix(const QBTimingJump& answer) {
    if (!answer.valid) return std::nullopt;
    return TimingJumpFix{answer.atFrame, answer.stepFrames, answer.beatFrames};
}

} // namespace morrowdale
