#pragma once

#include "core/beat_grid.h"
#include "core/engine_values.h"
#include "core/off_thread.h"
#include "core/result.h"

#include "bridge/qb_host.h"

#include <QFuture>
#include <QPromise>
#include <QString>
#include <QThreadPool>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace morrowdale {

struct TempoEstimate {
    double bpm = 0.0;
    double confidence = 0.0;
    bool operator==(const TempoEstimate&) const = default;
};

struct KeyEstimate {
    int root = -1; // 0…11, −1 when there is no tonal signal
    bool isMinor = false;
    double confidence = 0.0;
    bool operator==(const KeyEstimate&) const = default;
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
// a second pool at low thread priority. The bridge keeps no other state: dropping stale results
// is the caller's business.
//
// Await results from the GUI thread with QCoro (see core/flow.h):
// `auto opening = bridge.open(path); auto info = co_await opening;`.
class HostBridge {
  public:
    using Progress = std::function<void(double)>;

    HostBridge();
    // Waits for every started call to finish.
    ~HostBridge();
    HostBridge(const HostBridge&) = delete;
    HostBridge& operator=(const HostBridge&) = delete;

    QFuture<Result<AudioInfo>> open(const QString& fileURL);
    QFuture<Result<Metrics>> baselineMetrics();
    QFuture<Result<WaveformPeaks>> waveformPeaks(int64_t buckets);
    // Five floats per bucket: minimum, maximum and three band levels.
    QFuture<Result<QList<float>>> waveformBandPeaks(int64_t from, int64_t to, int64_t buckets);
    QFuture<int64_t> totalFrames();
    QFuture<TempoEstimate> detectBPM();
    QFuture<KeyEstimate> detectKey();
    QFuture<std::vector<double>> detectBPMSegments(double windowSeconds);
    QFuture<std::vector<KeySegment>> detectKeySegments(double windowSeconds);
    // The PCM exchange block of the whole audio, unchanged.
    QFuture<Result<ByteBlock>> currentPCM();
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
    // not negative), recording the range, `sampleRate` and `revision` it was asked for.
    QFuture<Result<BeatGrid>> beatGrid(int64_t from, int64_t to, double bpmHint,
                                       int64_t userDownbeat, int64_t repairID, int64_t sampleRate,
                                       int64_t revision);
    QFuture<int64_t> takeCheckpoint();
    QFuture<Result<void>> rollback(int64_t checkpointID);
    QFuture<Result<void>> exportWAVDefault(const QString& fileURL);
    QFuture<Result<void>> exportWAV(const QString& fileURL, uint8_t bitDepth, uint8_t channelMode,
                                    int64_t startFrame, int64_t endFrame, uint32_t targetSampleRate,
                                    std::optional<QBTrackMetadata> metadata,
                                    Progress progress = {});
    QFuture<Result<void>> exportMP3(const QString& fileURL, uint8_t channelMode,
                                    uint8_t bitRateMode, int32_t cbrKbps, int32_t vbrQuality,
                                    int64_t startFrame, int64_t endFrame, uint32_t targetSampleRate,
                                    std::optional<QBTrackMetadata> metadata,
                                    Progress progress = {});

    // The error of an engine call that failed without saying why.
    static QBError unexplainedFailure();

  protected:
    enum class Lane { interactive, background };

    // Runs `work(host)` on a worker of the lane's pool and returns its value as a future. `work`
    // captures only values; it must not touch the bridge.
    template <typename Work> auto run(Lane lane, Work work) {
        return runOn(pool(lane),
                     [work = std::move(work), host = host_]() mutable { return work(*host); });
    }

    QThreadPool& pool(Lane lane) { return lane == Lane::interactive ? interactive_ : background_; }

  private:
    std::shared_ptr<QBHost> host_;
    QThreadPool interactive_;
    QThreadPool background_;
};

} // namespace morrowdale
