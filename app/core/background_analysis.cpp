#include "core/background_analysis.h"

#include "base/app_logger.h"
#include "base/frame_range.h"
#include "base/notice_sink.h"
#include "base/running_flows.h"
#include "core/audio_refresh.h"
#include "document/audio_document.h"
#include "host/host_bridge.h"
#include "host/track_analysis.h"

#include <QElapsedTimer>
#include <QPointer>

#include <algorithm>

namespace morrowdale {

namespace {
// Zones only pay off on mixes long enough to change tempo or key, and in windows long enough to
// hold a change.
constexpr double kMinZoneTrackSeconds = 60.0;
constexpr double kZoneWindowSeconds = 30.0;
} // namespace

BackgroundAnalysis::BackgroundAnalysis(Parts parts, QObject* parent)
    : QObject(parent), parts_(std::move(parts)) {}

void BackgroundAnalysis::start(uint64_t session, int64_t sampleRate) {
    parts_.analysis.reset();
    // First, beside the other reads: the agent's baseline takes these figures from the engine,
    // which would otherwise begin measuring only once its checkpoint had waited for every read.
    // One measuring, which the zones wait for too.
    const QFuture<Result<Metrics>> measuring = parts_.bridge->baselineMetrics();
    parts_.flows.launch(measureMetrics(session, measuring));
    parts_.flows.launch(loadOverviewPeaks(session));
    parts_.flows.launch(loadTrackTempoAndKey(session, sampleRate, measuring));
}

QCoro::Task<> BackgroundAnalysis::measureMetrics(uint64_t session,
                                                 QFuture<Result<Metrics>> measuring) {
    QPointer<BackgroundAnalysis> self(this);
    QElapsedTimer started;
    started.start();
    const int64_t revision = parts_.document.waveformRevision();
    const auto metrics = co_await measuring;
    if (!self || !parts_.isCurrentAudio(session) || !metrics) co_return;
    AppLogger::app.info(QString::asprintf("[quillbarrow] metrics %.2fs",
                                          static_cast<double>(started.nsecsElapsed()) / 1e9));
    // An edit since the request measured other audio than the one now shown.
    if (parts_.document.waveformRevision() == revision && parts_.showMetrics)
        parts_.showMetrics(*metrics);
}

QCoro::Task<> BackgroundAnalysis::loadOverviewPeaks(uint64_t session) {
    QPointer<BackgroundAnalysis> self(this);
    AudioDocument& document = parts_.document;
    const int64_t revision = document.waveformRevision();
    QElapsedTimer started;
    started.start();
    auto request = parts_.bridge->waveformPeaks(AudioRefresh::kOverviewBuckets);
    auto peaks = co_await request;
    // An edit since the request has its own refresh; its peaks must not be overwritten.
    if (!self || !parts_.isCurrentAudio(session) || document.waveformRevision() != revision)
        co_return;
    if (!peaks) {
        parts_.notices.notify(
            Notice::error(u"waveform: "_qs, QString::fromStdString(peaks.error().message)));
        co_return;
    }
    AppLogger::app.info(QString::asprintf("[quillbarrow] waveform %.2fs (%d buckets)",
                                          static_cast<double>(started.nsecsElapsed()) / 1e9,
                                          int(peaks->bucketCount())));
    document.setWaveform(std::move(peaks).value());
}

QCoro::Task<> BackgroundAnalysis::loadTrackTempoAndKey(uint64_t session, int64_t sampleRate,
                                                       QFuture<Result<Metrics>> measuring) {
    QPointer<BackgroundAnalysis> self(this);
    auto tempoPending = parts_.bridge->detectBPM();
    auto keyPending = parts_.bridge->detectKey();
    const TempoEstimate tempo = co_await tempoPending;
    if (!self || !parts_.isCurrentAudio(session)) co_return;
    parts_.analysis.setBpm(tempo.bpm);
    const KeyEstimate key = co_await keyPending;
    if (!self || !parts_.isCurrentAudio(session)) co_return;
    parts_.analysis.setKey(MusicalKey::fromEngine(key.root, key.minor));
    // The zones read the whole mix window by window: they wait for what the user reads first,
    // the metrics among it, rather than sharing the cores with it.
    co_await measuring;
    if (!self || !parts_.isCurrentAudio(session)) co_return;
    auto zones = loadTrackZones(session, sampleRate, kZoneWindowSeconds);
    co_await zones;
}

QCoro::Task<> BackgroundAnalysis::loadTrackZones(uint64_t session, int64_t sampleRate,
                                                 double windowSeconds) {
    QPointer<BackgroundAnalysis> self(this);
    std::shared_ptr<HostBridge> bridge = parts_.bridge;
    auto counting = bridge->totalFrames();
    const int64_t totalFrames = co_await counting;
    if (!self || !parts_.isCurrentAudio(session)) co_return;
    const double seconds = secondsAt(totalFrames, std::max<int64_t>(sampleRate, 1));
    if (totalFrames <= 0 || !(seconds > kMinZoneTrackSeconds)) co_return;

    // Both window passes only read the audio: they run side by side.
    auto keysPending = bridge->detectKeySegments(windowSeconds);
    auto tempiPending = bridge->detectBPMSegments(windowSeconds);
    const std::vector<double> tempi = co_await tempiPending;
    if (!self || !parts_.isCurrentAudio(session)) co_return;
    const std::vector<KeySegment> keys = co_await keysPending;
    if (!self || !parts_.isCurrentAudio(session)) co_return;
    TrackAnalysis& analysis = parts_.analysis;
    analysis.setBpmZones(makeBPMZones(tempi, sampleRate, totalFrames, windowSeconds));
    analysis.setKeyZones(makeKeyZones(keys, sampleRate, totalFrames, windowSeconds));
}

} // namespace morrowdale
