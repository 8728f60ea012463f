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
    using jsonread::doubleAt;
    TransitionMatch match;
    const auto number = [&](const char* key) { return doubleAt(answer, key).value_or(0.0); };
    const auto flag = [&](const char* key, bool absent) {
        return jsonread::boolAt(answer, key).value_or(absent);
    };
    // Present but not a number is 0, not "unchanged".
    const auto speed = [&](const char* key) {
        if (!answer.is_object() || !answer.contains(key)) return 1.0;
        return doubleAt(answer, key).value_or(0.0);
    };
    match.mixStart = number("mixStart");
    match.mixEnd = number("mixEnd");
    match.clipStart = number("clipStart");
    match.clipEnd = number("clipEnd");
    match.startScore = number("startScore");
    match.endScore = number("endScore");
    match.ambiguous = flag("ambiguous", true);
    match.startInferred = flag("startInferred", false);
    match.endInferred = flag("endInferred", false);
    match.endFollowed = flag("endFollowed", false);
    match.clipHeadUnused = number("clipHeadUnused");
    match.clipTailUnused = number("clipTailUnused");
    const double alternate = number("alternateEndClip");
    match.alternateEndClip = alternate < 0.0 ? std::nullopt : std::optional<double>(alternate);
    match.timingVerified = flag("timingVerified", false);
    match.duration = number("duration");
    if (answer.is_object()) {
        const auto peaks = answer.find("peaks");
        if (peaks != answer.end() && peaks->is_array()) {
            for (const auto& v : *peaks) {
                if (!v.is_number()) {
                    match.peaks.samples.clear();
                    break;
                }
                match.peaks.samples.append(v.get<float>());
            }
        }
    }
    match.startMixWindow = windowAt(answer, "startMixWindow");
    match.startClipWindow = windowAt(answer, "startClipWindow");
    match.endMixWindow = windowAt(answer, "endMixWindow");
    match.endClipWindow = windowAt(answer, "endClipWindow");
    match.repairID = jsonread::int64At(answer, "repairID").value_or(-1);
    match.startSpeed = speed("startSpeed");
    match.endSpeed = speed("endSpeed");
    match.startLevelDb = number("startLevelDb");
    match.endLevelDb = number("endLevelDb");
    match.measuredSpeed = speed("measuredSpeed");
    match.appliedSpeed = speed("appliedSpeed");
    match.startSpeedConfidence = number("startSpeedConfidence");
    match.endSpeedConfidence = number("endSpeedConfidence");
    match.measuredPitchStart = number("measuredPitchStart");
    match.measuredPitchEnd = number("measuredPitchEnd");
    match.appliedPitchStart = number("appliedPitchStart");
    match.appliedPitchEnd = number("appliedPitchEnd");
    match.startPitchCents = number("startPitchCents");
    match.endPitchCents = number("endPitchCents");
    return match;
}

bool TransitionMatch::fitsMix(double mixSeconds) const {
    if (!std::isfinite(mixStart) || !std::isfinite(mixEnd) || !std::isfinite(clipStart) ||
        !std::isfinite(clipEnd) || std::isnan(mixSeconds))
        return false;
    return mixStart >= 0.0 && mixStart < mixEnd && mixEnd <= mixSeconds && clipStart >= 0.0 &&
           clipStart < clipEnd && clipEnd <= duration;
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
