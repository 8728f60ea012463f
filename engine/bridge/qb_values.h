#pragma once

#include "analysis/key_estimation.h"
#include "analysis/tempo_estimation.h"
#include "model/metrics.h"
#include "repair/loop_refine.h"
#include "repair/match_types.h"
#include "studio/transition_renderer.h"
#include "studio/transition_spec.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Value records exchanged between the bridge object and the application. They own all they hold
// and can be used on any thread once made; a few are the engine's own report types, extended with
// what only the bridge knows.

// Loudness, levels, the six band levels (dBFS, low to high) and the true peak of the whole audio:
// the engine's measurement as it stands, with what silence reads as its start values.
using QBMetrics = quillbarrow::metrics::Metrics;

// A finished file's loudness as a delivery target is judged: integrated loudness and true peak.
struct QBLoudnessReading {
    double lufsIntegrated = -70.0;
    double truePeakDbtp = -120.0;
};

struct QBAudioInfo {
    int64_t sampleRate = 0;
    int64_t channels = 0;
    double durationSeconds = 0.0;
    // NaN or infinite samples of the file, replaced by 0 while decoding (worth a log line).
    int64_t replacedSamples = 0;
};

// The tempo of the audio in BPM (0 = none) with how far it stands out (0 … 1): the engine's
// estimate as it stands.
using QBTempoReading = quillbarrow::tempo::TempoEstimate;
// The key of the audio: root pitch class 0 … 11 (−1 = none), minor or major, and confidence
// 0 … 1: the engine's estimate as it stands.
using QBKeyReading = quillbarrow::key::KeyEstimate;

// One tool application: numeric entries of `params` are used, entries of other kinds are
// ignored; `points` is an array of objects with "freq" and "gain".
struct QBToolCall {
    std::string toolID;
    nlohmann::json params = nlohmann::json::object();
    std::optional<nlohmann::json> points;
};

// What a rollback changed: frames [from, from + removed) of the audio before it became
// `inserted` frames, the frames after them only moved. A rollback that replaced everything says
// from 0, removed the old frame count, inserted the new one.
struct QBFrameSplice {
    int64_t from = 0;
    int64_t removed = 0;
    int64_t inserted = 0;
};

struct QBToolResult {
    QBMetrics preMetrics;
    QBMetrics postMetrics;
    int64_t newCheckpointID = 0;
};

// Tags for export; every field starts unset.
struct QBTrackMetadata {
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::string> comment;
    std::optional<std::string> genre;
    std::optional<std::string> year;
    std::optional<std::string> trackNumber;
    std::optional<std::vector<uint8_t>> artworkData;
};

// A shared cancel flag: any thread may cancel while another polls.
class QBCancellationToken {
  public:
    void cancel() { cancelled_.store(true); }
    bool isCancelled() const { return cancelled_.load(); }

  private:
    std::atomic<bool> cancelled_{false};
};

// The kinds of mix-check finding.
enum class QBFindingKind : int32_t {
    silence,
    dropout,
    gap,
    loop,
    timingJump,
    beatClash,
    pitchDip,
    tempoChange,
    falseStart,
};

// "silence", "dropout", "gap", "loop", "timing jump", "beat clash", "pitch dip", "tempo change",
// "false start"; "?" for a number outside the kinds.
const char* qbFindingKindName(QBFindingKind kind);

// One finding of the mix check. Times are seconds from the start of the mix.
struct QBFinding {
    QBFindingKind kind = QBFindingKind::silence;
    double start = 0.0;
    double end = 0.0;
    double confidence = 0.0; // 0 … 1
    std::string note;        // a short explanation, UTF-8
    double magnitude = 0.0;  // the timing step of a jump, the shift of a pitch dip; else 0
    double period = 0.0;     // seconds of one loop cycle, else 0
    int32_t repeats = 0;     // loop cycles, else 0

    bool operator==(const QBFinding&) const = default;
};

// Where to cut out a failed transition, or how well a given splice joins: from frame `outFrame`
// to the later frame `inFrame` (frames at the audio's rate), with how alike the two sides are
// (0 … 1 overall, in the bass and in the mids), whether both lie on the beat grid, the tempo it
// was judged at, and a one-line description (UTF-8). Nothing usable unless `valid`.
struct QBSpliceCut {
    bool valid = false;
    int64_t outFrame = 0;
    int64_t inFrame = 0;
    double score = 0.0;
    double bass = 0.0;
    double mids = 0.0;
    bool onGrid = false;
    double bpm = 0.0;
    std::string note;

    bool operator==(const QBSpliceCut&) const = default;
};

// How many frames after the first cycle of a running loop to remove (0 when the loop does not
// repeat), how alike the cycles are, and whether they repeat sample for sample: the engine's
// refinement as it stands (loop_refine.h).
using QBLoopCut = quillbarrow::repair::LoopCutRefinement;

// Byte blocks crossing the bridge (clipboard, PCM exchange, peaks).
using QBData = std::vector<uint8_t>;

// What a reader of the audio in pieces needs first: its layout and the revision it is at.
struct QBPcmShape {
    uint32_t channels = 0;
    uint32_t sampleRate = 0;
    uint64_t frames = 0;
    int64_t revision = 0;
};

// The beat grid of a stretch of audio: its tempo, the first beat (a frame at the audio's rate),
// which beat of the first bar that is, how clear the beat is (0 … 1), and the tempo hint the
// search used (the one asked for, or the estimate when none was; 0 when there was neither).
// Nothing usable unless `valid`.
struct QBBeatGrid {
    double bpm = 0.0;
    int64_t firstBeatFrame = 0;
    int32_t downbeat = 0;
    double strength = 0.0;
    bool valid = false;
    double hintBPM = 0.0;

    bool operator==(const QBBeatGrid&) const = default;
};

// Where a timing jump of a flag lies and how far the beat steps there, in frames at the audio's
// rate. Nothing usable unless `valid`.
struct QBTimingJump {
    bool valid = false;
    int64_t atFrame = 0;
    int64_t stepFrames = 0;
    int64_t beatFrames = 0;

    bool operator==(const QBTimingJump&) const = default;
};

// The waveform of a file that is not the open audio: a minimum and a maximum per bucket.
struct QBRecordingPeaks {
    std::vector<float> peaks;
    double durationSeconds = 0.0;
    uint32_t sampleRate = 0;
    uint64_t channels = 0;

    bool operator==(const QBRecordingPeaks&) const = default;
};

// Tempo, key, phrase starts and waveforms of a file that is not the open audio.
struct QBTrackAnalysis {
    double bpm = 0.0;
    int32_t keyRoot = -1; // 0 = C … 11 = B; −1: no key
    bool keyMinor = false;
    double keyConfidence = 0.0;
    double durationSeconds = 0.0;
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    std::vector<double> phraseStarts; // seconds
    // Per bucket: lowest and highest channel-average value, then the square roots of the low,
    // mid and high band levels.
    std::vector<float> bandPeaks;
    std::vector<float> peaks; // per bucket: the first channel's lowest and highest sample

    bool operator==(const QBTrackAnalysis&) const = default;
};

// A matched transition replacement: what the match found (match_types.h) and the id under which
// the bridge keeps the prepared recording.
struct QBTransitionMatch : quillbarrow::repair::MatchReport {
    int64_t repairID = -1;

    bool operator==(const QBTransitionMatch&) const = default;
};

// How a match corrected the recording's speed and pitch (match_types.h).
using QBMatchCorrections = quillbarrow::repair::MatchCorrections;

// The options of a match request: hints (negative: none), radii and the two search modes.
using QBMatchOptions = quillbarrow::repair::MatchParams;

// A transition for the studio to render, and what its render gave (transition_renderer.h).
using QBTransitionSpec = quillbarrow::studio::TransitionRenderSpec;
using QBRenderedTransition = quillbarrow::studio::RenderedTransition;
using QBRenderFigures = quillbarrow::studio::RenderFigures;
