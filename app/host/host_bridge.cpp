/*
 * The engine calls here follow one pattern: capture the arguments in a lambda, queue it with run
 * on the interactive pool, and return the future at once. On the worker the lambda calls the host
 * and turns its answer into the application's types; a failure travels as an error value inside
 * the result. Calls may overlap and finish in another order than they were made, so a caller that
 * needs an order must await one call before making the next.
 */
#include "host/host_bridge.h"

#include "base/app_logger.h"
#include "host/host_bridge_outcome.h"

#include <QThread>

namespace morrowdale {

using bridgeoutcome::block;
using bridgeoutcome::explained;
using bridgeoutcome::outcome;

HostBridge::HostBridge() : host_(std::make_shared<QBHost>()) {
    // The floors keep calls overlapping on small machines: 2 cores give 4 interactive and 2
    // background threads, 8 cores give 8 and 4.
    interactive_.setMaxThreadCount(std::max(QThread::idealThreadCount(), 4));
    background_.setMaxThreadCount(std::max(QThread::idealThreadCount() / 2, 2));
}

HostBridge::~HostBridge() {
    finishWork();
}

// The flag goes up before the waits, so a queued call sees it when its turn comes and answers at
// once; the other way round, the whole queue would run first. It is never lowered again, so any
// later call through run is answered without reaching the engine.
void HostBridge::finishWork() {
    ending_->store(true);
    interactive_.waitForDone();
    background_.waitForDone();
}

QBError HostBridge::unexplainedFailure() {
    return QBError{quillbarrow::kHostErrorDomain, 0, "The audio engine failed without a reason."};
}

// Uses the host's own domain and code, so callers can treat a refusal made on this side like one
// from the engine.
QBError HostBridge::invalidArgument(std::string message) {
    return QBError{quillbarrow::kHostErrorDomain, quillbarrow::kQBInvalidArgument,
                   std::move(message)};
}

QFuture<Result<AudioInfo>> HostBridge::open(const QString& fileURL, int64_t wavStartByte) {
    // The path is converted and captured by value, because the caller's string may be gone by the
    // time the worker runs.
    return run(Lane::interactive, [url = fileURL.toStdString(), wavStartByte](QBHost& host) {
        auto info = host.openURL(url, wavStartByte);
        if (!info) return Result<AudioInfo>(explained(info.error()));
        // Replaced samples do not fail the open; they only leave a warning in the log.
        if (info->replacedSamples > 0)
            AppLogger::host.warn(
                QString("decode: %1 non-finite samples replaced by 0").arg(info->replacedSamples));
        return Result<AudioInfo>(toAudioInfo(*info));
    });
}

QFuture<Result<Metrics>> HostBridge::baselineMetrics() {
    return run(Lane::interactive, [](QBHost& host) {
        auto m = host.baselineMetrics();
        if (!m) return Result<Metrics>(explained(m.error()));
        return Result<Metrics>(*m);
    });
}

QFuture<Result<WaveformPeaks>> HostBridge::waveformPeaks(int64_t buckets) {
    return run(Lane::interactive, [buckets](QBHost& host) {
        auto data = host.waveformPeaks(buckets);
        if (!data) return Result<WaveformPeaks>(explained(data.error()));
        return Result<WaveformPeaks>(WaveformPeaks{packedFloats(*data)});
    });
}

QFuture<Result<QList<float>>> HostBridge::waveformBandPeaks(int64_t from, int64_t to,
                                                            int64_t buckets) {
    return run(Lane::interactive, [=](QBHost& host) {
        auto data = host.waveformBandPeaksFrom(from, to, buckets);
        if (!data) return Result<QList<float>>(explained(data.error()));
        return Result<QList<float>>(packedFloats(*data));
    });
}

// There is no error channel here: once finishWork has begun, a call still queued answers 0, the
// same as having no audio.
QFuture<int64_t> HostBridge::totalFrames() {
    return run(Lane::interactive, [](QBHost& host) { return host.totalFrames(); });
}

QFuture<TempoEstimate> HostBridge::detectBPM() {
    return run(Lane::interactive, [](QBHost& host) { return host.detectBPM(); });
}

QFuture<KeyEstimate> HostBridge::detectKey() {
    return run(Lane::interactive, [](QBHost& host) { return host.detectKey(); });
}

QFuture<std::vector<double>> HostBridge::detectBPMSegments(double windowSeconds) {
    return run(Lane::interactive,
               [windowSeconds](QBHost& host) { return host.detectBPMSegments(windowSeconds); });
}

QFuture<std::vector<KeySegment>> HostBridge::detectKeySegments(double windowSeconds) {
    return run(Lane::interactive, [windowSeconds](QBHost& host) {
        std::vector<KeySegment> segments;
        // Each window holds the key root first and then a flag that is non-zero for minor: 9 and 1
        // become root 9, minor.
        for (const auto& window : host.detectKeySegments(windowSeconds))
            segments.push_back({int(window[0]), window[1] != 0});
        return segments;
    });
}

QFuture<Result<ByteBlock>> HostBridge::currentPCM() {
    return run(Lane::interactive,
               [](QBHost& host) { return block(host.currentPCMInterleavedFloat32()); });
}

QFuture<Result<void>> HostBridge::copyPCMChannel(int64_t channelIndex, float* destination,
                                                 int64_t framesPerChannel) {
    // A null destination is answered here with a future that is already finished, so no worker is
    // used and the engine never sees the pointer.
    if (!destination) {
        QPromise<Result<void>> promise;
        promise.start();
        promise.addResult(
            Result<void>(QBError{"Quillbarrow.HostBridge", -1, "dstAddress is null"}));
        promise.finish();
        return promise.future();
    }
    // Only the address is captured, and the worker writes straight into the caller's memory. The
    // caller must neither read nor free it before the future has finished.
    return run(Lane::interactive, [=](QBHost& host) {
        return outcome(host.copyPCMChannel(channelIndex, destination, framesPerChannel));
    });
}

QFuture<Result<ToolExecutionResult>> HostBridge::applyTool(QBToolCall call, int64_t startFrame,
                                                           int64_t endFrame, Progress progress) {
    // The lambda owns its copy of the call, so the pointer given to the host stays valid until the
    // tool ends. The progress function is handed over on the worker and must not count on running
    // on the GUI thread.
    return run(Lane::interactive, [=, call = std::move(call)](QBHost& host) {
        auto result = host.applyTool(&call, startFrame, endFrame, progress);
        if (!result) return Result<ToolExecutionResult>(explained(result.error()));
        return Result<ToolExecutionResult>(toToolExecutionResult(*result));
    });
}

QFuture<Result<void>> HostBridge::cutFrames(int64_t from, int64_t to) {
    return run(Lane::interactive,
               [=](QBHost& host) { return outcome(host.cutFramesFrom(from, to)); });
}

QFuture<Result<ByteBlock>> HostBridge::copyFrames(int64_t from, int64_t to) {
    return run(Lane::interactive,
               [=](QBHost& host) { return block(host.copyFramesFrom(from, to)); });
}

QFuture<Result<void>> HostBridge::pasteFrames(int64_t frame, ByteBlock clipboard) {
    // The captured block keeps the clipboard's data alive until the paste has ended, even if the
    // caller drops its own.
    return run(Lane::interactive, [frame, clipboard = std::move(clipboard)](QBHost& host) {
        return outcome(host.pasteFramesAt(frame, clipboard.get()));
    });
}

QFuture<Result<BeatGrid>> HostBridge::beatGrid(int64_t from, int64_t to, double bpmHint,
                                               int64_t userDownbeat, int64_t repairID,
                                               int64_t sampleRate, int64_t revision) {
    // Only a reversed range is refused; equal ends go on to the engine.
    if (from > to)
        return ready(Result<BeatGrid>(invalidArgument("The beat grid's range is reversed.")));
    return run(Lane::interactive, [=](QBHost& host) {
        auto answer = host.beatGridFrom(from, to, bpmHint, userDownbeat, repairID);
        if (!answer) return Result<BeatGrid>(explained(answer.error()));
        // The range, rate and revision are those of the request, not read back from the engine. If
        // the audio changed meanwhile, the grid carries the old revision, and planBeatGridRequest
        // will not take it as covering the view.
        return Result<BeatGrid>(toBeatGrid(*answer, {from, to}, sampleRate, revision));
    });
}

// Await the id before starting the edit it protects. Two calls queued back to back may run on
// different threads in either order, and the checkpoint could then hold the edited audio.
QFuture<Result<int64_t>> HostBridge::takeCheckpoint() {
    return run(Lane::interactive, [](QBHost& host) {
        const auto taken = host.takeCheckpoint();
        if (!taken) return Result<int64_t>(explained(taken.error()));
        return Result<int64_t>(*taken);
    });
}

// An id released here belongs in the released set given to restorableEdits, so that it does not
// use up a place in the window.
QFuture<void> HostBridge::releaseCheckpoint(int64_t checkpointID) {
    return run(Lane::interactive,
               [checkpointID](QBHost& host) { host.releaseCheckpoint(checkpointID); });
}

QFuture<Result<void>> HostBridge::rollback(int64_t checkpointID) {
    return run(Lane::interactive,
               [checkpointID](QBHost& host) { return outcome(host.rollbackTo(checkpointID)); });
}

QFuture<Result<QBFrameSplice>> HostBridge::rollbackSplicing(int64_t checkpointID) {
    return run(Lane::interactive, [checkpointID](QBHost& host) {
        const auto changed = host.rollbackSplicing(checkpointID);
        if (!changed) return Result<QBFrameSplice>(explained(changed.error()));
        return Result<QBFrameSplice>(*changed);
    });
}

// Passes nothing but the path, leaving depth, channels, range and rate to the host's own defaults.
QFuture<Result<void>> HostBridge::exportWAVDefault(const QString& fileURL) {
    return run(Lane::interactive, [url = fileURL.toStdString()](QBHost& host) {
        return outcome(host.exportWAV(url));
    });
}

QFuture<Result<void>> HostBridge::exportWAV(const QString& fileURL, uint8_t bitDepth,
                                            uint8_t channelMode, int64_t startFrame,
                                            int64_t endFrame, uint32_t targetSampleRate,
                                            std::optional<QBTrackMetadata> metadata,
                                            Progress progress) {
    return run(Lane::interactive, [=, url = fileURL.toStdString(),
                                   metadata = std::move(metadata)](QBHost& host) {
        // Absent metadata becomes a null pointer; otherwise the pointer leads into the lambda's
        // own copy, which lives until the export returns.
        return outcome(host.exportWAV(url, bitDepth, channelMode, startFrame, endFrame,
                                      targetSampleRate, metadata ? &*metadata : nullptr, progress));
    });
}

QFuture<Result<void>> HostBridge::exportMP3(const QString& fileURL, uint8_t channelMode,
                                            uint8_t bitRateMode, int32_t cbrKbps,
                                            int32_t vbrQuality, int64_t startFrame,
                                            int64_t endFrame, uint32_t targetSampleRate,
                                            std::optional<QBTrackMetadata> metadata,
                                            Progress progress, std::optional<double> ceilingDbtp) {
    return run(Lane::interactive, [=, url = fileURL.toStdString(),
                                   metadata = std::move(metadata)](QBHost& host) {
        // The bit rate and the quality are both passed on whatever the mode, as no choice between
        // them is made here. An absent ceiling stays an empty optional rather than becoming a
        // number.
        return outcome(host.exportMP3(url, channelMode, bitRateMode, cbrKbps, vbrQuality,
                                      startFrame, endFrame, targetSampleRate,
                                      metadata ? &*metadata : nullptr, progress, ceilingDbtp));
    });
}

} // namespace morrowdale
