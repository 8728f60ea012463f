#include "base/fix_values.h"

#include "base/json_read.h"

#include <cmath>

namespace morrowdale {

using jsonread::boolAt;
using jsonread::doubleAt;
using jsonread::int64At;

namespace {

double finiteOrZero(double value) {
    return std::isfinite(value) ? value : 0.0;
}

} // namespace

std::optional<SpliceCut> toSpliceCut(const QBSpliceCut& answer) {
    if (!answer.valid) return std::nullopt;
    return SpliceCut{answer.outFrame,
                     answer.inFrame,
                     finiteOrZero(answer.score),
                     finiteOrZero(answer.bass),
                     finiteOrZero(answer.mids),
                     answer.onGrid,
                     finiteOrZero(answer.bpm),
                     QString::fromStdString(answer.note)};
}

std::optional<LoopCutFix> toLoopCutFix(const QBLoopCut& answer) {
    if (answer.removeFrames < 1) return std::nullopt;
    return LoopCutFix{answer.removeFrames, finiteOrZero(answer.correlation), answer.exact};
}

std::optional<TimingJumpFix> toTimingJumpFix(const nlohmann::json& answer) {
    if (!boolAt(answer, "valid").value_or(false)) return std::nullopt;
    return TimingJumpFix{int64At(answer, "atFrame").value_or(0),
                         int64At(answer, "stepFrames").value_or(0),
                         int64At(answer, "beatFrames").value_or(0)};
}

} // namespace morrowdale
