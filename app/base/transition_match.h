#pragma once

#include "base/engine_values.h"

#include <QList>

#include <cstdint>
#include <optional>

namespace morrowdale {

// A half-open stretch of seconds [lower, upper).
struct SecondsWindow {
    double lower = 0.0;
    double upper = 0.0;
    bool isEmpty() const { return !(lower < upper); }
    bool operator==(const SecondsWindow&) const = default;
};

// The engine's verdict on one re-recorded transition: where in the mix the recording goes, which
// stretch of the corrected (resampled, pitch-shifted) recording replaces that part of the mix,
// how good each join is, the corrections measured and applied, the stretches compared at each
// join, the id under which the engine keeps the corrected recording and that recording's
// waveform. Mix times are seconds of the current mix, clip times seconds of the corrected
// recording. A plain value; edits (the exact splice points, the shift after a wave edit) write a
// changed copy back.
struct TransitionMatch : QBMatchCorrections {
    double mixStart = 0.0;
    double mixEnd = 0.0;
    double clipStart = 0.0;
    double clipEnd = 0.0;
    double startScore = 0.0; // 0 … 1
    double endScore = 0.0;
    bool ambiguous = true; // similar phrases elsewhere: the placement is uncertain
    bool startInferred = false;
    bool endInferred = false;
    bool endFollowed = false;
    double clipHeadUnused = 0.0;
    double clipTailUnused = 0.0;
    std::optional<double> alternateEndClip = 0.0;
    bool timingVerified = false; // both joins line up to the sample
    double duration = 0.0;       // of the corrected recording
    WaveformPeaks peaks;         // of the corrected recording
    SecondsWindow startMixWindow;
    SecondsWindow startClipWindow;
    SecondsWindow endMixWindow;
    SecondsWindow endClipWindow;
    int64_t repairID = -1;
    double startSpeed = 1.0;
    double endSpeed = 1.0;
    double startLevelDb = 0.0;
    double endLevelDb = 0.0;

    // Never fails: a number that is not finite reads as 0 (speeds included); a negative
    // alternate end means none; a window whose end lies before its start becomes empty at its
    // start.
    static TransitionMatch fromHost(const QBTransitionMatch& answer);

    // Whether the match can still be auditioned or spliced into a mix of `mixSeconds`: four finite
    // positions, 0 ≤ mixStart < mixEnd ≤ the mix, 0 ≤ clipStart < clipEnd ≤ duration.
    bool fitsMix(double mixSeconds) const;
    // Clean: found on the audio at both ends, sample-exact and unique. Anything else needs the
    // user's check of both joins before it may be spliced.
    bool isClean() const { return !ambiguous && timingVerified && !startInferred && !endInferred; }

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

    // A duration that is not finite reads as 0.
    static RecordingPeaks fromHost(const QBRecordingPeaks& answer);

    bool operator==(const RecordingPeaks&) const = default;
};

} // namespace morrowdale
