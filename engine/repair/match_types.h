#pragma once

#include <cstdint>
#include <tuple>
#include <vector>

namespace quillbarrow::repair {

// The values that steer one transition match, as a match request gives them. Times are seconds;
// a negative hint means none.
struct MatchParams {
    double startHint = -1.0;     // mix position of the start join
    double endHint = -1.0;       // mix position of the end join
    double radius = 20.0;        // how far an anchor may lie from a mix hint (1 … 300)
    double startClipHint = -1.0; // recording position of the start anchor
    double endClipHint = -1.0;   // recording position of the end anchor
    double clipRadius = 15.0;    // how far an anchor may lie from a recording hint (1 … 300)
    bool flexible = false;       // guided matching: shorter anchors, lower thresholds
    bool wideClip = false;       // search the whole recording for each anchor

    bool operator==(const MatchParams&) const = default;
};

// One scored alignment of an anchor window: first mix row, first recording row, speed (mix rows
// per recording row) and score.
struct AnchorCandidate {
    int32_t mixRow = 0;
    int32_t clipRow = 0;
    double speed = 1.0;
    double score = 0.0;
};

// One join of the replacement: the centres of its anchor window in mix and recording, the
// windows themselves, the speed there (mix time per recording time) and how much to trust it.
// Seconds throughout.
struct MatchEnd {
    double mixTime = 0.0;
    double clipTime = 0.0;
    double score = 0.0;
    double margin = 0.0; // score over the second-best distinct alignment
    double mixWindowStart = 0.0;
    double mixWindowEnd = 0.0;
    double clipWindowStart = 0.0;
    double clipWindowEnd = 0.0;
    double speed = 1.0;
    double speedConfidence = 0.0;
    bool inferred = false; // placed from the other join instead of being found
};

// What the search for both joins learnt on the way (seconds): whether the end join was followed
// from the start, how much of the recording's tail and head lies outside the transition, and
// whether it spans a break in the mix, and where.
struct MatchFindings {
    bool endFollowed = false;
    double clipTailUnused = 0.0;
    double clipHeadUnused = 0.0;
    bool spansBreak = false;
    double breakMixStart = 0.0;
    double breakMixEnd = 0.0;

    bool operator==(const MatchFindings&) const = default;
};

// Where a re-recorded transition sits in the mix: both joins and what the search learnt on the
// way (seconds); `alternateEndClip` is negative when there is none.
struct MatchResult : MatchFindings {
    MatchEnd start;
    MatchEnd end;
    double alternateEndClip = -1.0;
};

// The stretch over which the recording keeps agreeing with the mix around one anchor (seconds).
struct FollowResult {
    double clipStart = 0.0;
    double mixStart = 0.0;
    double clipEnd = 0.0;
    double mixEnd = 0.0;
    double startSpeed = 1.0;
    double endSpeed = 1.0;
    double startScore = 0.0;
    double endScore = 0.0;
    bool reachedEnd = false;
    bool reachedStart = false;
    bool found = false;
    bool spansBreak = false;
    double breakMixStart = 0.0;
    double breakMixEnd = 0.0;
    double alternateEnd = -1.0;
    double followedMix = 0.0; // seconds of mix covered by agreeing steps
};

// How a match corrected the recording: the speed measured between the joins and the one applied
// (ratios), how sure each join's own speed reading is (0 … 1), the pitch measured and applied at
// each end and what each join was shifted by (cents).
struct MatchCorrections {
    double measuredSpeed = 1.0;
    double appliedSpeed = 1.0;
    double startSpeedConfidence = 0.0;
    double endSpeedConfidence = 0.0;
    double measuredPitchStart = 0.0;
    double measuredPitchEnd = 0.0;
    double appliedPitchStart = 0.0;
    double appliedPitchEnd = 0.0;
    double startPitchCents = 0.0;
    double endPitchCents = 0.0;

    // Every number of the record, for code that treats them all alike.
    auto numbers() {
        return std::tie(measuredSpeed, appliedSpeed, startSpeedConfidence, endSpeedConfidence,
                        measuredPitchStart, measuredPitchEnd, appliedPitchStart, appliedPitchEnd,
                        startPitchCents, endPitchCents);
    }

    bool operator==(const MatchCorrections&) const = default;
};

// What a match found, as the application is told it, its corrections included. Times are
// seconds (mix and recording), scores and confidences 0 … 1, speeds as ratios, pitches in cents,
// levels in dB. A start or end `inferred` was placed from the other join rather than found;
// `alternateEndClip` is negative when there is none; `peaks` is the corrected recording's
// waveform (minimum and maximum per bucket).
struct MatchReport : MatchCorrections, MatchFindings {
    double mixStart = 0.0;
    double mixEnd = 0.0;
    double clipStart = 0.0;
    double clipEnd = 0.0;
    double startScore = 0.0;
    double endScore = 0.0;
    bool ambiguous = true;
    bool startInferred = false;
    bool endInferred = false;
    double alternateEndClip = 0.0;
    bool timingVerified = false;
    double startMixWindowStart = 0.0;
    double startMixWindowEnd = 0.0;
    double startClipWindowStart = 0.0;
    double startClipWindowEnd = 0.0;
    double endMixWindowStart = 0.0;
    double endMixWindowEnd = 0.0;
    double endClipWindowStart = 0.0;
    double endClipWindowEnd = 0.0;
    double startSpeed = 1.0;
    double endSpeed = 1.0;
    double startPitchConfidence = 0.0;
    double endPitchConfidence = 0.0;
    double startLevelDb = 0.0;
    double endLevelDb = 0.0;
    double duration = 0.0;
    std::vector<float> peaks;

    bool operator==(const MatchReport&) const = default;
};

} // namespace quillbarrow::repair
