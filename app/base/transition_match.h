#pragma once

#include <QList>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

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

    // The frames the engine splices at `sampleRate`: the four times rounded to the nearest frame
    // (halves away from zero), the fade truncated toward zero. None when a product is not finite
    // or does not fit a 64-bit frame number.
    struct Frames {
        int64_t mixFrom = 0, mixTo = 0, clipStart = 0, clipEnd = 0, fade = 0;
        bool operator==(const Frames&) const = default;
    };
    std::optional<Frames> framesAt(int64_t sampleRate, double fadeSeconds) const;

    // The same match with every mix-side position moved by `seconds` (the recording's stay).
    TransitionMatch movedInMix(double seconds) const;

    bool operator==(const TransitionMatch&) const = default;
};

// The waveform of a recording that is not the open audio.
struct RecordingPeaks {
    QList<float> peaks; // minimum and maximum per bucket
    double durationSeconds = 0.0;

    // "peaks" as floats (empty unless it is an array of numbers) and "durationSeconds" (0 unless
    // a number).
    static RecordingPeaks fromHostDictionary(const nlohmann::json& answer);

    bool operator==(const RecordingPeaks&) const = default;
};

} // namespace morrowdale
