#pragma once

#include "base/beat_grid.h"
#include "base/engine_values.h"
#include "base/fix_values.h"
#include "base/mix_check_values.h"
#include "base/off_thread.h"
#include "base/result.h"
#include "base/transition_match.h"

#include "bridge/qb_host.h"

#include <QFuture>
#include <QList>
#include <QPromise>
#include <QString>
#include <QThreadPool>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace morrowdale {

// The bridge's tempo and key readings, under the names the application reads them by.
using TempoEstimate = QBTempoReading;
using KeyEstimate = QBKeyReading;

// Where to look for a re-recorded transition in the mix (seconds; none: no hint).
struct MatchOptions {
    bool flexible = false;
    std::optional<double> startHint;
    std::optional<double> endHint;
    double radius = 20.0;
    std::optional<double> startClipHint;
    std::optional<double> endClipHint;
    double clipRadius = 15.0;

    // The engine's options: the four hints (−1 for an absent one), the two radii, the mode.
    QBMatchOptions hostOptions() const;
};

struct KeySegment {
    int root = -1;
    bool isMinor = false;
    bool operator==(const KeySegment&) const = default;
};

// The one door from the application into the engine. It owns the process's QBHost and runs every
// engine call on a worker pool, never on the caller's thread, returning a future of the result or
// the engine's QBError unchanged. Calls overlap: the host's own reader-writer lock orders them, so
// a long export does not hold up a frame count. Long operations (scan, matching, rendering) run on
// a second pool, so they never take every thread a quick call needs; they keep the process's
// priority, since the user waits on each of them, and a lowered check took more than twice as long
// beside other programs' busy threads. The bridge keeps no other state: dropping stale results
// is the caller's business.
//
// Await results from the GUI thread with QCoro (see core/flow.h):
// `auto opening = bridge.open(path); auto info = co_await opening;`.
class HostBridge {
  public:
    using Progress = std::function<void(double)>;

    HostBridge();
    // Ends the bridge's work as finishWork does.
    ~HostBridge();
    // Answers the calls not yet started with an error, without running them, and waits for
    // those running. The application calls it as it ends: a coroutine still waiting on a call
    // keeps the bridge alive past the environment, and a call left running while the process
    // ends would read engine state that is already gone. A dropped call would leave its future
    // without a value, and the flow awaiting it would read one that is not there.
    void finishWork();
    HostBridge(const HostBridge&) = delete;
    HostBridge& operator=(const HostBridge&) = delete;

    // With a `wavStartByte`, the WAV held inside the file from that byte (a project's audio).
    QFuture<Result<AudioInfo>> open(const QString& fileURL, int64_t wavStartByte = 0);
    QFuture<Result<Metrics>> baselineMetrics();
    QFuture<Result<WaveformPeaks>> waveformPeaks(int64_t buckets);
    // Five floats per bucket: minimum, maximum and three band levels.
    QFuture<Result<QList<float>>> waveformBandPeaks(int64_t from, int64_t to, int64_t buckets);
    // The readings below never fail: without audio the length is 0, and a tempo of 0, a key
    // root of −1 or an empty list is what was found, not a failure.
    QFuture<int64_t> totalFrames();
    QFuture<TempoEstimate> detectBPM();
    QFuture<KeyEstimate> detectKey();
    QFuture<std::vector<double>> detectBPMSegments(double windowSeconds);
    QFuture<std::vector<KeySegment>> detectKeySegments(double windowSeconds);
    // The PCM exchange block of the whole audio, unchanged.
    QFuture<Result<ByteBlock>> currentPCM();
    // Frames [from, from + count) of the audio, interleaved native float32 (the block's
    // samples) at `out`; the engine's error once the audio is no longer the one read.
    using PCMRead = std::function<QBResult<void>(uint64_t from, uint64_t count, void* out)>;
    // Runs `work(shape, read)` on a worker, with the audio's shape and a reader of its frames
    // that `work` may call from threads of its own until it returns: the audio is written out
    // piece by piece and never copied whole. Each read takes the engine's shared lock for
    // itself; an edit after the shape was taken fails every later read. The engine's error
    // when there is no audio.
    template <typename Work>
    QFuture<Result<std::invoke_result_t<Work, const QBPcmShape&, const PCMRead&>>>
    readingPCM(Work work) {
        using Value = std::invoke_result_t<Work, const QBPcmShape&, const PCMRead&>;
        return run(Lane::interactive, [work = std::move(work)](QBHost& host) mutable {
            const QBResult<QBPcmShape> shape = host.pcmShape();
            if (!shape) return Result<Value>(shape.error());
            const PCMRead read = [&host, revision = shape->revision](uint64_t from, uint64_t count,
                                                                     void* out) {
                return host.copyInterleavedFloat32(revision, from, count, out);
            };
            return Result<Value>(work(*shape, read));
        });
    }
    // The engine's audio as the main player reads it, with no copy of its own; safe on any
    // thread.
    std::shared_ptr<const QBSharedAudioView> sharedAudio() const { return host_->sharedAudio(); }
    // Fills `destination` (which must outlive the call) with one channel's samples.
    QFuture<Result<void>> copyPCMChannel(int64_t channelIndex, float* destination,
                                         int64_t framesPerChannel);
    QFuture<Result<ToolExecutionResult>> applyTool(QBToolCall call, int64_t startFrame,
                                                   int64_t endFrame, Progress progress = {});
    QFuture<Result<void>> cutFrames(int64_t from, int64_t to);
    // The clipboard block of [from, to), unchanged.
    QFuture<Result<ByteBlock>> copyFrames(int64_t from, int64_t to);
    QFuture<Result<void>> pasteFrames(int64_t frame, ByteBlock clipboard);
    // The beat grid of [from, to] of the mix (or of the stored recording `repairID` when it is
    // not negative), recording the range, `sampleRate` and `revision` it was asked for. A range
    // whose `from` lies above `to` is refused.
    QFuture<Result<BeatGrid>> beatGrid(int64_t from, int64_t to, double bpmHint,
                                       int64_t userDownbeat, int64_t repairID, int64_t sampleRate,
                                       int64_t revision);
    // A checkpoint of the audio as it is now; the engine's error without audio.
    QFuture<Result<int64_t>> takeCheckpoint();
    // Lets go of a checkpoint no undo entry names (its edit failed); cannot fail.
    QFuture<void> releaseCheckpoint(int64_t checkpointID);
    QFuture<Result<void>> rollback(int64_t checkpointID);
    // The same, with the frames the rollback changed (QBHost::rollbackSplicing).
    QFuture<Result<QBFrameSplice>> rollbackSplicing(int64_t checkpointID);
    QFuture<Result<void>> exportWAVDefault(const QString& fileURL);
    QFuture<Result<void>> exportWAV(const QString& fileURL, uint8_t bitDepth, uint8_t channelMode,
                                    int64_t startFrame, int64_t endFrame, uint32_t targetSampleRate,
                                    std::optional<QBTrackMetadata> metadata,
                                    Progress progress = {});
    // With a ceiling (dBTP), the file reads at or under it whenever the audio's samples do.
    QFuture<Result<void>> exportMP3(const QString& fileURL, uint8_t channelMode,
                                    uint8_t bitRateMode, int32_t cbrKbps, int32_t vbrQuality,
                                    int64_t startFrame, int64_t endFrame, uint32_t targetSampleRate,
                                    std::optional<QBTrackMetadata> metadata, Progress progress = {},
                                    std::optional<double> ceilingDbtp = std::nullopt);

    // --- Mix-check fixes and beat grids ---
    // The measurements give none when the engine finds no usable fix; an engine error is passed
    // on. Edits change the audio in place and take no checkpoint (the caller takes one first);
    // previews return a PCM exchange block of the would-be result and change nothing.
    QFuture<Result<std::optional<TimingJumpFix>>>
    locateTimingJump(double fromSeconds, double toSeconds, double bpmHint);
    QFuture<Result<std::optional<QBLoopCut>>> refineLoopCut(double atSeconds, double periodSeconds,
                                                            int64_t repeats);
    // Runs on the background pool.
    QFuture<Result<std::optional<QBSpliceCut>>> findSpliceCut(int64_t from, int64_t to,
                                                              double bpmHint);
    QFuture<Result<std::optional<QBSpliceCut>>> measureSpliceOut(int64_t out, int64_t in,
                                                                 double bpm);
    QFuture<Result<void>> cutWithCrossfade(int64_t from, int64_t to, int64_t fadeFrames);
    QFuture<Result<ByteBlock>> previewCut(int64_t from, int64_t to, int64_t fadeFrames,
                                          int64_t contextFrames);
    QFuture<Result<void>> trimEdge(int64_t from, int64_t to, int64_t edgeFadeFrames);
    QFuture<Result<ByteBlock>> previewTrim(int64_t from, int64_t to, int64_t edgeFadeFrames,
                                           int64_t contextFrames);
    QFuture<Result<void>> insertRepeat(int64_t at, int64_t sourceStart, int64_t frames,
                                       int64_t fadeFrames);
    QFuture<Result<ByteBlock>> previewInsert(int64_t at, int64_t sourceStart, int64_t frames,
                                             int64_t fadeFrames, int64_t contextFrames);
    // Keeps these stored repairs valid for the audio as it is now; unknown ids are ignored.
    QFuture<void> retainRepairs(std::vector<int64_t> repairIDs);

    // --- Transition repair ---
    // Background pool.
    QFuture<Result<TransitionMatch>> matchTransition(const QString& recordingURL, bool tempoMatch,
                                                     bool pitchMatch, MatchOptions options);
    // Background pool; a negative bucket count is refused.
    QFuture<Result<RecordingPeaks>> recordingPeaks(const QString& recordingURL, int64_t buckets);
    // Times become frames at `sampleRate`, rounded; the fade is truncated. Times whose frames do
    // not fit 64 bits are refused.
    QFuture<Result<void>> replaceTransition(const TransitionMatch& match, int64_t sampleRate,
                                            double fadeSeconds, double gainDb);
    QFuture<Result<ByteBlock>> previewTransition(const TransitionMatch& match, int64_t sampleRate,
                                                 bool ending, double fadeSeconds, double gainDb);
    QFuture<Result<ByteBlock>> transitionWindow(int64_t sampleRate, int64_t repairID,
                                                double startSeconds, double endSeconds,
                                                double gainDb);
    // Forgets a stored repair; an unknown id is ignored.
    QFuture<void> discardRepair(int64_t repairID);

    // --- Transition Studio (background pool) ---
    // The engine's records; the studio's state reads them into its own.
    QFuture<Result<QBTrackAnalysis>> analyzeTrack(const QString& trackURL);
    // The loudness and true peak of another file as it decodes (an exported master).
    QFuture<Result<LoudnessReading>> measureFile(const QString& fileURL);
    // `finer`: the stretcher's finer engine, for a render that is kept; previews take the faster.
    QFuture<Result<QBRenderedTransition>>
    renderTransition(QBTransitionSpec spec, const QString& destinationURL, bool finer = false);

    // --- Mix scan (background pool) ---
    // Called on the engine's scan threads (never two at once) with the fraction done and the
    // stage name.
    using ScanProgress = std::function<void(double fraction, const QString& stage)>;
    // The flags of the engine's findings in its order; findings of unknown kinds are dropped.
    QFuture<Result<QList<MixIssue>>> scanMixProblems(ScanProgress progress = {});

    // The error of an engine call that failed without saying why.
    static QBError unexplainedFailure();
    // An argument the engine must not see (code 8, the engine's code for invalid arguments).
    static QBError invalidArgument(std::string message);

  protected:
    enum class Lane { interactive, background };

    // Runs `work(host)` on a worker of the lane's pool and returns its value as a future. `work`
    // captures only values; it must not touch the bridge.
    template <typename Work> auto run(Lane lane, Work work) {
        return runOn(
            pool(lane), [work = std::move(work), host = host_, ending = ending_]() mutable {
                using T = std::invoke_result_t<Work&, QBHost&>;
                if (!ending->load()) return work(*host);
                if constexpr (offthread::carriesErrorText<T>())
                    return offthread::failedWith<T>(QStringLiteral("The application is closing."));
                else if constexpr (!std::is_void_v<T>)
                    return T{};
            });
    }

    // A future that already holds `value`.
    template <typename T> static QFuture<T> ready(T value) {
        QPromise<T> promise;
        promise.start();
        promise.addResult(std::move(value));
        promise.finish();
        return promise.future();
    }

    QThreadPool& pool(Lane lane) { return lane == Lane::interactive ? interactive_ : background_; }

    // Set by finishWork: the calls still queued answer at once instead of running.
    std::shared_ptr<std::atomic<bool>> ending_ = std::make_shared<std::atomic<bool>>(false);

  private:
    std::shared_ptr<QBHost> host_;
    QThreadPool interactive_;
    QThreadPool background_;
};

} // namespace morrowdale
