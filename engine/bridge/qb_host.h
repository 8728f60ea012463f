#pragma once

#include "bridge/qb_error.h"
#include "bridge/qb_shared_audio.h"
#include "bridge/qb_values.h"
#include "model/audio_graph.h"
#include "model/checkpoint_store.h"
#include "model/peak_cache.h"
#include "model/rw_lock.h"
#include "repair/repair.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The bridge object: the application's only door into the engine. It owns the audio model, the
// checkpoint store, the waveform peak cache and the store of matched repairs for its whole life,
// and orders every access to them with one writer-preferring reader-writer lock: reads share it,
// changes hold it alone, and every method returns only when its work is done. Methods run on
// the caller's thread; long ones split their work over worker threads, every one of them joined
// before the method returns, with results that do not depend on the number of cores.
//
// A method that can fail answers a QBResult: its value, or the error with its code and message.
// Messages of the core are lower-case fragments ("no audio loaded"); messages of the analysis,
// fix and repair routines are sentences.
class QBHost {
  public:
    using Progress = std::function<void(double)>;

    QBHost();
    ~QBHost();
    QBHost(const QBHost&) = delete;
    QBHost& operator=(const QBHost&) = delete;

    // --- Opening and lifecycle ---
    // `url` is a file URL ("file:///…", percent-encoded) or a plain path. A `wavStartByte` above 0
    // opens the WAV held inside that file from that byte on (a project file's audio block).
    QBResult<QBAudioInfo> openURL(const std::string& url, int64_t wavStartByte = 0);
    int64_t totalFrames() const;
    std::shared_ptr<QBCancellationToken> newCancellationToken() const;
    // The audio as the player reads it, without a copy of its own (shared_audio_view.h): every
    // change closes it while it runs. Closed for good once this host is gone.
    std::shared_ptr<const QBSharedAudioView> sharedAudio() const { return view_; }

    // --- Checkpoints ---
    // A snapshot of the audio, by its id (1 and up); refused (code 8) without audio. One taken
    // after cuts and pastes shares the samples they left alone; long audio is kept in spill
    // files rather than memory (checkpoint_store.h).
    QBResult<int64_t> takeCheckpoint();
    // How many checkpoints the store holds at once: taking one more drops the oldest.
    static constexpr size_t kHeldCheckpoints = quillbarrow::checkpoint::Store::kMaxSnapshots;
    // Lets go of a checkpoint that no undo entry will name (the edit it was taken for failed), so
    // it does not take one of the store's slots from the user's undo points. Unknown ids are
    // ignored.
    void releaseCheckpoint(int64_t checkpointID);
    // Code 6 for an id the store does not hold; code 8 when a snapshot kept on disk cannot be
    // read back. Either way the audio is unchanged.
    QBResult<void> rollbackTo(int64_t checkpointID);
    // The same, telling which frames changed, so a copy of the audio elsewhere (the player's)
    // can follow with the changed frames alone.
    QBResult<QBFrameSplice> rollbackSplicing(int64_t checkpointID);

    // --- Range editing and PCM exchange ---
    QBResult<void> cutFramesFrom(int64_t from, int64_t to);
    QBResult<QBData> copyFramesFrom(int64_t from, int64_t to);
    QBResult<void> pasteFramesAt(int64_t frame, const QBData* data);
    QBResult<QBData> currentPCMInterleavedFloat32();
    // The audio's shape and revision, for reading it piece by piece with copyInterleavedFloat32.
    QBResult<QBPcmShape> pcmShape();
    // Frames [from, from + count) interleaved as native float32 bytes at `out` (count · channels
    // · 4 of them, any alignment): the samples of currentPCMInterleavedFloat32's block. Refused
    // (code 8) once the audio has left `revision`, so that a reader going piece by piece never
    // joins two versions of the audio. Safe on any thread; takes the shared lock for the call.
    QBResult<void> copyInterleavedFloat32(int64_t revision, uint64_t from, uint64_t count,
                                          void* out);
    QBResult<void> copyPCMChannel(int64_t channelIndex, float* dst, int64_t framesPerChannel);

    // --- Measuring ---
    // Loudness and level metrics of the whole audio; measure() is the same reading again.
    QBResult<QBMetrics> baselineMetrics();
    QBResult<QBMetrics> measure();
    // Peak blocks: per bucket the minimum and maximum channel average (two native floats, 8
    // bytes). Band peak blocks add the square roots of the low, mid and high band levels (20
    // bytes). Buckets 1 … 1,000,000; `to` ≤ 0 or past the end means the end of the audio.
    QBResult<QBData> waveformPeaks(int64_t buckets);
    QBResult<QBData> waveformPeaksFrom(int64_t from, int64_t to, int64_t buckets);
    QBResult<QBData> waveformBandPeaksFrom(int64_t from, int64_t to, int64_t buckets);

    // --- Tempo and key ---
    // These never fail: "none" is a reading here, not a failure. Without audio, or without a
    // beat or key to find, the tempo is 0, the root −1 and the lists empty. On long
    // audio the estimators spread one call over up to 8 worker threads and join them before
    // returning; the results are the same whatever the number of cores.
    // Tempo of the whole audio (0 BPM and confidence 0 without one).
    QBTempoReading detectBPM() const;
    // One tempo per whole window of windowSeconds (at least 5 s), in order.
    std::vector<double> detectBPMSegments(double windowSeconds) const;
    // One [root (−1 = none), minor (0 or 1)] pair per whole window of windowSeconds (at least
    // 10 s), in order.
    std::vector<std::array<int32_t, 2>> detectKeySegments(double windowSeconds) const;
    // Key of the whole audio (root −1, major, confidence 0 without one).
    QBKeyReading detectKey() const;

    // --- Tools ---
    // Measures the audio, applies the tool over [startFrame, endFrame) (negative bounds count as
    // 0; both 0 is the whole audio), measures again, takes a checkpoint of the processed audio
    // and rebuilds the peak cache, all under the exclusive lock. The progress callback sees the
    // tool's fraction scaled into 0 … 0.85, then 0.85, 0.95, 0.98 and 1.0; it runs while the
    // lock is held and must not call back into the host.
    QBResult<QBToolResult> applyTool(const QBToolCall* call, int64_t startFrame, int64_t endFrame,
                                     const Progress& progress);
    QBResult<QBToolResult> applyTool(const QBToolCall* call, int64_t startFrame, int64_t endFrame);
    QBResult<QBToolResult> applyTool(const QBToolCall* call);

    // --- Export ---
    // The open audio, or frames [startFrame, endFrame) of it, as a WAV or MP3 file. `url` is a
    // file URL or a plain path. bitDepth: 0 = 16-bit, 1 = 24-bit, 2 = 32-bit float;
    // channelMode: 0 = as the source, 1 = mono, 2 = stereo; bitRateMode: 0 = constant (cbrKbps),
    // 1 = variable (vbrQuality). Start and end 0 (or start not below end) mean the whole audio;
    // targetSampleRate 0 means the audio's own rate, any other must lie within 8 … 768 kHz.
    // Metadata with no text and no artwork is the same as none. The file appears only once it is
    // complete; a failed export leaves an earlier file at the destination untouched. Argument
    // errors are code 8, writer errors code 1 ("exportWAV failed: …"). The progress function is
    // called on the calling thread with the written fraction, ending at 1.0, while the export holds
    // the shared lock.
    QBResult<void> exportWAV(const std::string& url);
    QBResult<void> exportWAV(const std::string& url, uint8_t bitDepth, uint8_t channelMode);
    QBResult<void> exportWAV(const std::string& url, uint8_t bitDepth, uint8_t channelMode,
                             const Progress& progress);
    QBResult<void> exportWAV(const std::string& url, uint8_t bitDepth, uint8_t channelMode,
                             int64_t startFrame, int64_t endFrame, uint32_t targetSampleRate,
                             const Progress& progress);
    QBResult<void> exportWAV(const std::string& url, uint8_t bitDepth, uint8_t channelMode,
                             int64_t startFrame, int64_t endFrame, uint32_t targetSampleRate,
                             const QBTrackMetadata* metadata, const Progress& progress);
    QBResult<void> exportMP3(const std::string& url, uint8_t channelMode, uint8_t bitRateMode,
                             int32_t cbrKbps, int32_t vbrQuality);
    QBResult<void> exportMP3(const std::string& url, uint8_t channelMode, uint8_t bitRateMode,
                             int32_t cbrKbps, int32_t vbrQuality, const Progress& progress);
    QBResult<void> exportMP3(const std::string& url, uint8_t channelMode, uint8_t bitRateMode,
                             int32_t cbrKbps, int32_t vbrQuality, int64_t startFrame,
                             int64_t endFrame, uint32_t targetSampleRate, const Progress& progress);
    // With a ceiling (dBTP), the file reads at or under it whenever the audio's samples do
    // (mp3::writeMP3).
    QBResult<void> exportMP3(const std::string& url, uint8_t channelMode, uint8_t bitRateMode,
                             int32_t cbrKbps, int32_t vbrQuality, int64_t startFrame,
                             int64_t endFrame, uint32_t targetSampleRate,
                             const QBTrackMetadata* metadata, const Progress& progress,
                             std::optional<double> ceilingDbtp = std::nullopt);

    // --- Beat grids and other files ---
    // The beat grid of [from, to) of the loaded audio, or of the replacement recording `repairID`
    // when that is ≥ 0. A hint of 0 or less asks for a tempo estimate; a negative userDownbeat
    // frame means none.
    QBResult<QBBeatGrid> beatGridFrom(int64_t from, int64_t to, double bpmHint,
                                      int64_t userDownbeat, int64_t repairID);
    // Waveform of another file; buckets 0 means 800. Touches no state of the host.
    QBResult<QBRecordingPeaks> recordingPeaksAtURL(const std::string& url, uint64_t buckets) const;
    // Tempo, key, phrase starts and waveforms of another file. Touches no state of the host.
    QBResult<QBTrackAnalysis> analyzeTrackAtURL(const std::string& url) const;
    // Integrated loudness and true peak of another file (an exported master) as it decodes.
    // Touches no state of the host.
    QBResult<QBLoudnessReading> measureFileAtURL(const std::string& url) const;

    // --- Mix check ---
    // Listens through the whole mix (a copy of its mono analysis buffer, so edits during the
    // scan do not disturb it) and returns its findings, sorted by start. Progress gets
    // the overall fraction and the name of the least advanced stage, last 1.0 and "done"; it
    // may be called from the scan's worker threads, never two calls at once.
    QBResult<std::vector<QBFinding>> scanMixProblems();
    QBResult<std::vector<QBFinding>>
    scanMixProblemsWithProgress(const std::function<void(double, const std::string&)>& progress);
    // Measures the timing jump of a flag (seconds of the loaded audio; a hint of 0 or less
    // estimates the tempo), in frames at the audio's rate.
    QBResult<QBTimingJump> locateTimingJumpFrom(double from, double to, double bpmHint);

    // --- Fixes ---
    // The edits (cut, insert, trim) change the audio in place as one exclusive step that grows
    // the revision by 1 and rebuilds the peaks; they take no checkpoint, the caller takes one
    // first. Each preview returns, as a PCM exchange block, exactly what its edit would produce
    // over a window around the join, and changes nothing. Failures are code 8 with a sentence
    // ("No audio loaded.", "Invalid cut range.", …); a failed edit leaves the audio untouched.
    QBResult<void> cutWithCrossfadeFrom(int64_t from, int64_t to, int64_t fadeFrames);
    QBResult<QBData> previewCutFrom(int64_t from, int64_t to, int64_t fadeFrames,
                                    int64_t contextFrames);
    // The cut for a loop at `at` seconds repeating `period` seconds `repeats` times (which must
    // fit in 32 bits).
    QBResult<QBLoopCut> refineLoopCutAt(double at, double period, int64_t repeats);
    QBResult<void> insertRepeatAt(int64_t at, int64_t sourceStart, int64_t frames,
                                  int64_t fadeFrames);
    QBResult<QBData> previewInsertAt(int64_t at, int64_t sourceStart, int64_t frames,
                                     int64_t fadeFrames, int64_t contextFrames);
    // Where to cut out the failed transition selected by [from, to), or how well a given splice
    // joins. A tempo of 0 or less means none is known.
    QBResult<QBSpliceCut> findSpliceCutFrom(int64_t from, int64_t to, double bpmHint);
    QBResult<QBSpliceCut> measureSpliceOut(int64_t out, int64_t in, double bpm);
    QBResult<void> trimEdgeFrom(int64_t from, int64_t to, int64_t edgeFadeFrames);
    QBResult<QBData> previewTrimFrom(int64_t from, int64_t to, int64_t edgeFadeFrames,
                                     int64_t contextFrames);

    // --- Transition repair ---
    // Matches a re-recorded transition (`url`: file URL or plain path) against the open mix and
    // keeps the prepared recording under a new repair id. Option values that are not finite take
    // their defaults; the radii are clamped to 1 … 300 s. Errors are code 8 with the failing
    // step's message. Decoding and preparing the recording take no lock; the search reads the mix
    // under the shared lock; only storing the repair takes the exclusive lock.
    QBResult<QBTransitionMatch> matchTransitionURL(const std::string& url, bool tempoMatch,
                                                   bool pitchMatch,
                                                   const QBMatchOptions& options = {});
    // Re-stamps the listed repairs to the current audio revision; unknown ids are ignored.
    void retainRepairs(const std::vector<int64_t>& repairIDs);
    // Removes one repair if present.
    void discardRepair(int64_t repairID);
    // Replaces mix frames [from, to) by recording frames [clipStart, clipEnd) of the repair with
    // linear crossfades of up to fadeFrames inside the replaced stretch; removes the repair.
    QBResult<void> replaceTransitionFrom(int64_t from, int64_t to, int64_t clipStart,
                                         int64_t clipEnd, int64_t fadeFrames, double gainDb,
                                         int64_t repairID);
    // ±3 s of the would-be spliced result around the start join (or the end join when `ending`),
    // as a PCM exchange block; the mix is not changed.
    QBResult<QBData> previewTransitionFrom(int64_t from, int64_t to, int64_t clipStart,
                                           int64_t clipEnd, int64_t fadeFrames, double gainDb,
                                           bool ending, int64_t repairID);
    // Frames [from, to) of the repair's prepared recording scaled by gainDb, or of the mix itself
    // unscaled when repairID is negative, as a PCM exchange block.
    QBResult<QBData> transitionWindowFrom(int64_t from, int64_t to, int64_t repairID,
                                          double gainDb);

    // --- Transition Studio ---
    // Renders a transition spec to the stereo 24-bit WAV file at `url` (a file URL or a plain
    // path) and returns its timing, levels and speeds. A track that cannot be loaded fails
    // with code 2, everything else with code 8; a failed render leaves no file and any earlier file
    // at the destination untouched. Reads no state of the host and takes no lock, so it may run
    // beside any other call. `finer`: the stretcher's finer engine (for a render that is kept);
    // otherwise the faster one (for previews).
    QBResult<QBRenderedTransition> renderTransition(const QBTransitionSpec& spec,
                                                    const std::string& url,
                                                    bool finer = false) const;

  private:
    // True when there is no channel or the first channel is empty. Call with the lock held.
    bool noAudio() const { return graph_.empty(); }
    // Keeps the current peaks for checkpoint `checkpointID`, just taken, and lets go of those of
    // checkpoints the store has dropped. Call with the lock held alone and the peaks current.
    void keepPeaksFor(int64_t checkpointID);
    // Empties the checkpoint store and lets its old contents go on a thread of their own. Call
    // with the lock held alone.
    void retireCheckpoints();

    // Holds the lock alone for a change of the audio's samples or length, with the player's view
    // closed; shows the audio as the change left it when it ends.
    class ChangeGuard {
      public:
        explicit ChangeGuard(QBHost& host) : host_(host), guard_(host.lock_) {
            host_.view_->close();
        }
        ~ChangeGuard() { host_.view_->publish(host_.graph_); }
        ChangeGuard(const ChangeGuard&) = delete;
        ChangeGuard& operator=(const ChangeGuard&) = delete;

      private:
        QBHost& host_;
        quillbarrow::ExclusiveGuard guard_;
    };

    mutable quillbarrow::RwLock lock_;
    quillbarrow::AudioGraph graph_;
    std::shared_ptr<quillbarrow::SharedAudioView> view_ =
        std::make_shared<quillbarrow::SharedAudioView>();
    quillbarrow::checkpoint::Store checkpoints_;
    // Lets go of the checkpoints of the audio an open replaced, so the open does not wait for
    // their spill files to close. Joined by the next open and by the destructor.
    std::thread retiring_;
    quillbarrow::waveform::PeakCache peakCache_;
    // The peaks of each checkpoint's audio, so a rollback restores them instead of reading every
    // sample again (the cache is a few megabytes an hour).
    std::map<int64_t, quillbarrow::waveform::PeakCache> checkpointPeaks_;
    // Checkpoints are taken from shared sections, side by side.
    mutable std::mutex checkpointPeaksMutex_;
    std::map<int64_t, quillbarrow::Repair> repairs_;
    int64_t nextRepairID_ = 1;
    std::vector<std::array<float, 3>> mixFeatures_;
    uint64_t mixFeaturesRevision_ = UINT64_MAX;

    // --- Private state: measuring ---
    // The buckets of a checked range, from the peak cache or computed directly; empty when
    // neither yields any. Call with the lock held.
    std::vector<quillbarrow::waveform::PeakBucket>
    peakBuckets(uint64_t from, uint64_t to, uint32_t buckets, bool withBands) const;
    // Checks the arguments of a peak request (no audio, bucket count, range); on success leaves
    // the clamped range in from and to. Call with the lock held.
    QBResult<void> checkPeakRequest(int64_t& from, int64_t& to, int64_t buckets) const;

    // --- Private state: tools ---
    // The last whole-audio measurement (a tool's "after" or a baseline reading), reused while the
    // audio is still at the revision and length it was taken at: a tool's "before" reading is
    // then free. Its own mutex, since baseline readings fill it from shared sections.
    std::optional<QBMetrics> currentMetrics() const;
    void rememberMetrics(const QBMetrics& metrics) const;
    mutable std::mutex metricsCacheMutex_;
    // Held while the metrics are measured: a second caller waits for the first one's result
    // instead of measuring the same audio beside it.
    mutable std::mutex metricsMeasureMutex_;
    mutable std::optional<QBMetrics> cachedMetrics_;
    mutable int64_t cachedMetricsRevision_ = -1;
    mutable uint64_t cachedMetricsFrames_ = 0;

    // --- Private state: export ---

    // --- Private state: tempo and key ---

    // --- Private state: beat grids and other files ---
    // Orders the first fill of a repair's cached mono copy, which happens inside shared reads.
    mutable std::mutex repairMonoMutex_;
    // The repair's mono analysis copy, made on first use. Call with the lock held (shared or
    // exclusive); every reader of Repair::mono under the shared lock goes through here, so the
    // one fill never races a read.
    const std::vector<float>& repairMono(quillbarrow::Repair& repair) const;

    // --- Private state: mix check ---

    // --- Private state: fixes ---
    // One fix edit under the exclusive lock: the no-audio test, `edit` on the channels, the
    // revision step, the note to the checkpoint store of the frames `span` (called with the
    // length before the edit) says the edit wrote, and the peak rebuild; a thrown error becomes
    // a code-8 error.
    template <typename Edit, typename Span> QBResult<void> runFixEdit(Edit&& edit, Span&& span);
    // One fix preview under the shared lock: the no-audio test, `render` and the packing.
    template <typename Render> QBResult<QBData> runFixPreview(Render&& render);
    friend struct FixesTestAccess;

    // --- Private state: transition repair ---
    // Orders refreshing the cached mix features, which happens inside shared reads.
    mutable std::mutex mixFeaturesMutex_;
    // The repair if it exists and was matched against the current audio. Call with the lock held.
    const quillbarrow::Repair* currentRepair(int64_t repairID) const;

    // --- Private state: Transition Studio ---
};
