/*
 * Turns the engine's answers into plain values holding only finite numbers, and derives from them
 * what auditioning and splicing need. The conversions read everything they want from the answer
 * once; the later methods work on the value alone and share no state. Because its fields stay open
 * to edits after conversion, the range and frame checks test the numbers again instead of relying
 * on the conversion.
 */
#include "base/transition_match.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace morrowdale {

namespace {
// Beyond this a double no longer converts to a 64-bit frame number.
constexpr double kFrameLimit = 9.2e18;

// Casting a double outside the 64-bit range is undefined behaviour, so the test has to come before
// the cast. The cast drops any fraction; callers round or truncate first to choose how.
std::optional<int64_t> checkedFrames(double frames) {
    if (!std::isfinite(frames) || std::abs(frames) >= kFrameLimit) return std::nullopt;
    return static_cast<int64_t>(frames);
}

SecondsWindow window(double start, double end) {
    // The start is settled first because it is the floor for the end: 5 and 3 give {5, 5}, which
    // isEmpty() reports as empty.
    start = finiteOr(start);
    return {start, std::max(start, finiteOr(end))};
}
} // namespace

TransitionMatch TransitionMatch::fromHost(const QBTransitionMatch& answer) {
    TransitionMatch match;
    match.mixStart = finiteOr(answer.mixStart);
    match.mixEnd = finiteOr(answer.mixEnd);
    match.clipStart = finiteOr(answer.clipStart);
    match.clipEnd = finiteOr(answer.clipEnd);
    match.startScore = finiteOr(answer.startScore);
    match.endScore = finiteOr(answer.endScore);
    match.ambiguous = answer.ambiguous;
    match.startInferred = answer.startInferred;
    match.endInferred = answer.endInferred;
    match.endFollowed = answer.endFollowed;
    match.clipHeadUnused = finiteOr(answer.clipHeadUnused);
    match.clipTailUnused = finiteOr(answer.clipTailUnused);
    // Zero is a position in its own right, so only values below it mean none.
    const double alternate = finiteOr(answer.alternateEndClip);
    match.alternateEndClip = alternate < 0.0 ? std::nullopt : std::optional<double>(alternate);
    match.timingVerified = answer.timingVerified;
    match.duration = finiteOr(answer.duration);
    match.peaks.samples = QList<float>(answer.peaks.begin(), answer.peaks.end());
    match.startMixWindow = window(answer.startMixWindowStart, answer.startMixWindowEnd);
    match.startClipWindow = window(answer.startClipWindowStart, answer.startClipWindowEnd);
    match.endMixWindow = window(answer.endMixWindowStart, answer.endMixWindowEnd);
    match.endClipWindow = window(answer.endClipWindowStart, answer.endClipWindowEnd);
    match.repairID = answer.repairID;
    match.startSpeed = finiteOr(answer.startSpeed);
    match.endSpeed = finiteOr(answer.endSpeed);
    match.startLevelDb = finiteOr(answer.startLevelDb);
    match.endLevelDb = finiteOr(answer.endLevelDb);
    // The cast confines the assignment to the base part, leaving the fields set above alone. The
    // corrections arrive raw, so the pass over numbers() must follow this copy, not precede it.
    static_cast<QBMatchCorrections&>(match) = answer;
    std::apply([](auto&... number) { ((number = finiteOr(number)), ...); }, match.numbers());
    return match;
}

bool TransitionMatch::fitsMix(double mixSeconds) const {
    // Only NaN is refused for the mix length; an infinite one merely lifts the upper bound. A NaN
    // duration fails by itself in the last comparison below.
    if (!std::isfinite(mixStart) || !std::isfinite(mixEnd) || !std::isfinite(clipStart) ||
        !std::isfinite(clipEnd) || std::isnan(mixSeconds))
        return false;
    return mixStart >= 0.0 && mixStart < mixEnd && mixEnd <= mixSeconds && clipStart >= 0.0 &&
           clipStart < clipEnd && clipEnd <= duration;
}

std::optional<TransitionMatch::Frames> TransitionMatch::framesAt(int64_t sampleRate,
                                                                 double fadeSeconds) const {
    const double rate = static_cast<double>(sampleRate);
    // Each time is rounded on its own, so the mix and clip stretches can differ in length by a
    // frame even when their seconds agree.
    const auto from = checkedFrames(std::round(mixStart * rate));
    const auto to = checkedFrames(std::round(mixEnd * rate));
    const auto clipFrom = checkedFrames(std::round(clipStart * rate));
    const auto clipTo = checkedFrames(std::round(clipEnd * rate));
    // Truncation keeps the fade from exceeding the requested length: 0.0333 s at 48000 is 1598.4,
    // giving 1598 frames.
    const auto fade = checkedFrames(std::trunc(fadeSeconds * rate));
    if (!from || !to || !clipFrom || !clipTo || !fade) return std::nullopt;
    return Frames{*from, *to, *clipFrom, *clipTo, *fade};
}

RecordingPeaks RecordingPeaks::fromHost(const QBRecordingPeaks& answer) {
    return {QList<float>(answer.peaks.begin(), answer.peaks.end()),
            finiteOr(answer.durationSeconds)};
}

// Nothing is held to the mix here: a shift of -2 takes a start of 1.5 to -0.5, which fitsMix then
// refuses.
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
