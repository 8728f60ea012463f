/*
 * Reads the engine's match answer into a plain value and shifts its mix-side positions after an
 * edit. Absent entries become defaults, so reading does not fail on them.
 */
#include "core/transition_match.h"

#include "core/json_read.h"

#include <algorithm>
#include <string>

namespace morrowdale {

namespace {
// The keys are built from the name: "startMixWindow" reads "startMixWindowStart" and
// "startMixWindowEnd". A start of 12 with an end of 10, or with no end, gives {12, 12}.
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

TransitionMatch TransitionMatch::movedInMix(double seconds) const {
    TransitionMatch moved = *this;
    moved.mixStart += seconds;
    moved.mixEnd += seconds;
    // Pointers let the loop change the copy's own windows. Both edges move equally, so each length
    // stays; a negative `seconds` moves earlier, with no clamp at 0.
    for (SecondsWindow* w : {&moved.startMixWindow, &moved.endMixWindow}) {
        w->lower += seconds;
        w->upper += seconds;
    }
    return moved;
}

} // namespace morrowdale
