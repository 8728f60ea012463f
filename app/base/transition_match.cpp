#include "base/transition_match.h"

#include "base/json_read.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace morrowdale {

namespace {
// Beyond this a double no longer converts to a 64-bit frame number.
constexpr double kFrameLimit = 9.2e18;

std::optional<int64_t> checkedFrames(double frames) {
    if (!std::isfinite(frames) || std::abs(frames) >= kFrameLimit) return std::nullopt;
    return static_cast<int64_t>(frames);
}

SecondsWindow windowAt(const nlohmann::json& answer, const std::string& name) {
    const double start = jsonread::doubleAt(answer, name + "Start").value_or(0.0);
    const double end = jsonread::doubleAt(answer, name + "End").value_or(0.0);
    return {start, std::max(start, end)};
}
} // namespace

TransitionMatch TransitionMatch::fromHostDictionary(const nlohmann::json& answer) {
    TransitionMatch match;
    match.mixStart = jsonread::doubleAt(answer, "mixStart").value_or(0.0);
    match.mixEnd = jsonread::doubleAt(answer, "mixEnd").value_or(0.0);
    match.clipStart = jsonread::doubleAt(answer, "clipStart").value_or(0.0);
    match.clipEnd = jsonread::doubleAt(answer, "clipEnd").value_or(0.0);
    match.startMixWindow = windowAt(answer, "startMixWindow");
    match.startClipWindow = windowAt(answer, "startClipWindow");
    match.endMixWindow = windowAt(answer, "endMixWindow");
    match.endClipWindow = windowAt(answer, "endClipWindow");
    match.repairID = jsonread::int64At(answer, "repairID").value_or(-1);
    return match;
}

std::optional<TransitionMatch::Frames> TransitionMatch::framesAt(int64_t sampleRate,
                                                                 double fadeSeconds) const {
    const double rate = static_cast<double>(sampleRate);
    const auto from = checkedFrames(std::round(mixStart * rate));
    const auto to = checkedFrames(std::round(mixEnd * rate));
    const auto clipFrom = checkedFrames(std::round(clipStart * rate));
    const auto clipTo = checkedFrames(std::round(clipEnd * rate));
    const auto fade = checkedFrames(std::trunc(fadeSeconds * rate));
    if (!from || !to || !clipFrom || !clipTo || !fade) return std::nullopt;
    return Frames{*from, *to, *clipFrom, *clipTo, *fade};
}

RecordingPeaks RecordingPeaks::fromHostDictionary(const nlohmann::json& answer) {
    RecordingPeaks result;
    if (!answer.is_object()) return result;
    const auto peaks = answer.find("peaks");
    if (peaks != answer.end() && peaks->is_array()) {
        for (const auto& v : *peaks) {
            if (!v.is_number()) {
                result.peaks.clear();
                break;
            }
            result.peaks.append(v.get<float>());
        }
    }
    result.durationSeconds = jsonread::doubleAt(answer, "durationSeconds").value_or(0.0);
    return result;
}

TransitionMatch TransitionMatch::movedInMix(double seconds) const {
    TransitionMatch moved = *this;
    moved.mixStart += seconds;
    moved.mixEnd += seconds;
    for (SecondsWindow* w : {&moved.startMixWindow, &moved.endMixWindow}) {
        w->lower += seconds;
        w->upper += seconds;
    }
    return moved;
}

} // namespace morrowdale
