#include "repair/transition_match.h"

#include "repair/join_timing.h"
#include "repair/pitch_offset.h"
#include "repair/pitch_render.h"
#include "repair/recording_prep.h"

#include <cmath>

namespace quillbarrow::repair {

namespace {

// Tempo matching runs only for speed differences between these (fractions of 1): smaller ones
// are inaudible, larger ones are not believed.
constexpr double kMinSpeedDeviation = 0.0005;
constexpr double kMaxSpeedDeviation = 0.08;
// Pitch matching runs when either join is off by more than this (cents).
constexpr double kPitchTolerance = 4.0;
// A join whose margin or score falls below these leaves the match ambiguous.
constexpr double kClearMargin = 0.04;
constexpr double kClearScore = 0.65;

struct JoinPitch {
    double cents = 0.0;
    double confidence = 0.0;
};

JoinPitch pitchAt(const MatchEnd& end, const PlanarChannels& mix, const PlanarChannels& rec,
                  uint32_t rate) {
    const PitchOffset p = measurePitchOffset(end, mix, rec, rate);
    return {p.valid ? p.cents : 0.0, p.confidence};
}

} // namespace

TransitionMatch matchPreparedRecording(const PlanarChannels& mix, uint32_t sampleRate,
                                       FeatureRows mixFeatures, PlanarChannels recording,
                                       const MatchParams& params, bool tempoMatch,
                                       bool pitchMatch) {
    MatchResult m = searchTransition(params, mix, mixFeatures, sampleRate, recording);

    const double confidenceSum = m.start.speedConfidence + m.end.speedConfidence;
    const double measuredSpeed =
        confidenceSum > 0.0
            ? (m.start.speed * m.start.speedConfidence + m.end.speed * m.end.speedConfidence) /
                  confidenceSum
            : (m.start.speed + m.end.speed) / 2.0;
    double appliedSpeed = 1.0;
    const double deviation = std::abs(measuredSpeed - 1.0);
    if (tempoMatch && deviation > kMinSpeedDeviation && deviation < kMaxSpeedDeviation) {
        recording = tempoMatchRecording(recording, sampleRate, measuredSpeed);
        appliedSpeed = measuredSpeed;
        m = searchTransition(params, mix, mixFeatures, sampleRate, recording);
    }

    JoinPitch startPitch, endPitch;
    if (!m.start.inferred) startPitch = pitchAt(m.start, mix, recording, sampleRate);
    if (!m.end.inferred) endPitch = pitchAt(m.end, mix, recording, sampleRate);
    const double measuredPitchStart = startPitch.cents;
    const double measuredPitchEnd = endPitch.cents;
    double appliedPitchStart = 0.0, appliedPitchEnd = 0.0;
    bool pitchShifted = false;
    if (pitchMatch && (std::abs(measuredPitchStart) > kPitchTolerance ||
                       std::abs(measuredPitchEnd) > kPitchTolerance)) {
        recording = pitchMatchRecording(
            recording, sampleRate, std::llround(m.start.clipTime * sampleRate),
            std::llround(m.end.clipTime * sampleRate), measuredPitchStart, measuredPitchEnd);
        m = searchTransition(params, mix, mixFeatures, sampleRate, recording);
        startPitch = pitchAt(m.start, mix, recording, sampleRate);
        endPitch = pitchAt(m.end, mix, recording, sampleRate);
        appliedPitchStart = -measuredPitchStart;
        appliedPitchEnd = -measuredPitchEnd;
        pitchShifted = true;
    }

    // The sample-level check compares waveforms. A pitch-shifted recording sounds like the mix
    // but its waveform no longer is the mix's (every partial's phase has moved), and on bass-heavy
    // material the check then locks onto a neighbouring cycle and moves a join that the envelope
    // fit had placed to the millisecond by tens of milliseconds. Such joins stay where the search
    // put them and count as not verified.
    const bool startVerified =
        !pitchShifted && !m.start.inferred && verifyJoinTiming(m.start, mix, recording, sampleRate);
    const bool endVerified =
        !pitchShifted && !m.end.inferred && verifyJoinTiming(m.end, mix, recording, sampleRate);

    const double duration =
        recording.empty() ? 0.0 : static_cast<double>(recording.front().size()) / sampleRate;
    const bool ambiguous = m.start.margin < kClearMargin || m.end.margin < kClearMargin ||
                           m.start.score < kClearScore || m.end.score < kClearScore;

    MatchReport r;
    r.mixStart = m.start.mixTime;
    r.mixEnd = m.end.mixTime;
    r.clipStart = m.start.clipTime;
    r.clipEnd = m.end.clipTime;
    r.startScore = m.start.inferred ? 0.0 : m.start.score;
    r.endScore = m.end.inferred ? 0.0 : m.end.score;
    r.ambiguous = ambiguous;
    r.startInferred = m.start.inferred;
    r.endInferred = m.end.inferred;
    static_cast<MatchFindings&>(r) = m;
    r.alternateEndClip = m.alternateEndClip;
    r.timingVerified = startVerified && endVerified;
    r.startMixWindowStart = m.start.mixWindowStart;
    r.startMixWindowEnd = m.start.mixWindowEnd;
    r.startClipWindowStart = m.start.clipWindowStart;
    r.startClipWindowEnd = m.start.clipWindowEnd;
    r.endMixWindowStart = m.end.mixWindowStart;
    r.endMixWindowEnd = m.end.mixWindowEnd;
    r.endClipWindowStart = m.end.clipWindowStart;
    r.endClipWindowEnd = m.end.clipWindowEnd;
    r.startSpeed = m.start.speed;
    r.endSpeed = m.end.speed;
    r.measuredSpeed = measuredSpeed;
    r.appliedSpeed = appliedSpeed;
    r.startSpeedConfidence = m.start.speedConfidence;
    r.endSpeedConfidence = m.end.speedConfidence;
    r.measuredPitchStart = measuredPitchStart;
    r.measuredPitchEnd = measuredPitchEnd;
    r.appliedPitchStart = appliedPitchStart;
    r.appliedPitchEnd = appliedPitchEnd;
    r.startPitchCents = startPitch.cents;
    r.endPitchCents = endPitch.cents;
    r.startPitchConfidence = startPitch.confidence;
    r.endPitchConfidence = endPitch.confidence;
    r.startLevelDb = joinLevelDb(m.start, mix, recording, sampleRate);
    r.endLevelDb = joinLevelDb(m.end, mix, recording, sampleRate);
    r.duration = duration;
    r.peaks = recordingPeaks(recording);
    return {std::move(r), std::move(recording)};
}

} // namespace quillbarrow::repair
