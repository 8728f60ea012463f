#include "base/fix_values.h"

#include "base/json_read.h"

namespace morrowdale {

using jsonread::boolAt;
using jsonread::doubleAt;
using jsonread::int64At;

std::optional<SpliceCut> toSpliceCut(const nlohmann::json& answer) {
    if (!boolAt(answer, "valid").value_or(false)) return std::nullopt;
    SpliceCut cut;
    cut.out = int64At(answer, "outFrame").value_or(0);
    cut.inFrame = int64At(answer, "inFrame").value_or(0);
    cut.score = doubleAt(answer, "score").value_or(0.0);
    cut.bass = doubleAt(answer, "bass").value_or(0.0);
    cut.mids = doubleAt(answer, "mids").value_or(0.0);
    cut.onGrid = boolAt(answer, "onGrid").value_or(false);
    cut.bpm = doubleAt(answer, "bpm").value_or(0.0);
    cut.note = QString::fromStdString(jsonread::stringAt(answer, "note").value_or(""));
    return cut;
}

std::optional<LoopCutFix> toLoopCutFix(const nlohmann::json& answer) {
    const auto removeFrames = int64At(answer, "removeFrames");
    if (!removeFrames || *removeFrames < 1) return std::nullopt;
    return LoopCutFix{*removeFrames, doubleAt(answer, "correlation").value_or(0.0),
                      boolAt(answer, "exact").value_or(false)};
}

std::optional<TimingJumpFix> toTimingJumpFix(const nlohmann::json& answer) {
    if (!boolAt(answer, "valid").value_or(false)) return std::nullopt;
    return TimingJumpFix{int64At(answer, "atFrame").value_or(0),
                         int64At(answer, "stepFrames").value_or(0),
                         int64At(answer, "beatFrames").value_or(0)};
}

} // namespace morrowdale
