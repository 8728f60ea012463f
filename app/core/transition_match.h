#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>

namespace morrowdale {

// A half-open stretch of seconds [lower, upper).
struct SecondsWindow {
    double lower = 0.0;
    double upper = 0.0;
    bool operator==(const SecondsWindow&) const = default;
};

// Where a matched re-recorded transition sits in the mix and in the recording, and the id under
// which the engine keeps the corrected recording: the positions that auditions and splicing send
// back to the engine and that move with the mix after an edit. Built from the engine's match
// dictionary; the scores and corrections of a match are read by the repair layer. A plain value.
struct TransitionMatch {
    double mixStart = 0.0;
    double mixEnd = 0.0;
    double clipStart = 0.0;
    double clipEnd = 0.0;
    SecondsWindow startMixWindow;
    SecondsWindow startClipWindow;
    SecondsWindow endMixWindow;
    SecondsWindow endClipWindow;
    int64_t repairID = -1;

    // Missing or non-number entries give 0 (the repair id −1); a window whose end lies before its
    // start becomes empty at its start.
    static TransitionMatch fromHostDictionary(const nlohmann::json& answer);

    // The same match with every mix-side position moved by `seconds` (the recording's stay).
    TransitionMatch movedInMix(double seconds) const;

    bool operator==(const TransitionMatch&) const = default;
};

} // namespace morrowdale
