// The background tasks started after a file is opened: the overview waveform, the track's tempo
// and key, and the tempo and key zones of long mixes. Each asks the engine off the GUI thread and
// publishes its answer unless a newer open made it stale.
#include "core/app_environment.h"

#include "base/app_logger.h"
#include "core/notices.h"
#include "host/host_bridge.h"
#include "host/track_analysis.h"

#include <QElapsedTimer>
#include <QPointer>

namespace morrowdale {

namespace {
// Zones only pay off on mixes long enough to change tempo or key.
constexpr double kMinZoneTrackSeconds = 60.0;
} // namespace

QCoro::Task<> AppEnvironment::loadOverviewPeaks(uint64_t session) {
    QPointer<AppEnvironment> self(this);
    const int64_t revision = document_->waveformRevision();
    QElapsedTimer started;
    started.start();
    auto request = hostBridge_->waveformPeaks(kOverviewBuckets);
    auto peaks = co_await request;
    // An edit since the request has its own refresh; its peaks must not be overwritten.
    if (!self || !opening_->isCurrentAudio(session) || document_->waveformRevision() != revision)
        co_return;
    if (!peaks) {
        notices_->showError(u"waveform: "_qs, QString::fromStdString(peaks.error().message));
        co_return;
    }
    AppLogger::app.info(QString::asprintf("[quillbarrow] waveform %.2fs (%d buckets)",
                                          secondsSince(started), int(peaks->bucketCount())));
    document_->setWaveform(std::move(peaks).value());
}

QCoro::Task<> AppEnvironment::loadTrackTempo(uint64_t session) {
    QPointer<AppEnvironment> self(this);
    auto request = hostBridge_->detectBPM();
    const TempoEstimate tempo = co_await request;
    if (!self || !opening_->isCurrentAudio(session)) co_return;
    analysis_->setBpm(tempo.bpm);
}

QCoro::Task<> AppEnvironment::loadTrackKey(uint64_t session) {
    QPointer<AppEnvironment> self(this);
    auto request = hostBridge_->detectKey();
    const KeyEstimate key = co_await request;
    if (!self || !opening_->isCurrentAudio(session)) co_return;
    analysis_->setKey(MusicalKey::fromEngine(key.root, key.minor));
}

QCoro::Task<> AppEnvironment::loadTrackZones(uint64_t session, int64_t sampleRate,
                                             double windowSeconds) {
    QPointer<AppEnvironment> self(this);
    auto counting = hostBridge_->totalFrames();
    const int64_t totalFrames = co_await counting;
    if (!self || !opening_->isCurrentAudio(session)) co_return;
    const double seconds = secondsAt(totalFrames, std::max<int64_t>(sampleRate, 1));
    if (totalFrames <= 0 || !(seconds > kMinZoneTrackSeconds)) co_return;

    // Both window passes only read the audio: they run side by side.
    auto keysPending = hostBridge_->detectKeySegments(windowSeconds);
    auto tempiPending = hostBridge_->detectBPMSegments(windowSeconds);
    const std::vector<double> tempi = co_await tempiPending;
    if (!self || !opening_->isCurrentAudio(session)) co_return;
    const std::vector<KeySegment> keys = co_await keysPending;
    if (!self || !opening_->isCurrentAudio(session)) co_return;
    analysis_->setBpmZones(makeBPMZones(tempi, sampleRate, totalFrames, windowSeconds));
    analysis_->setKeyZones(makeKeyZones(keys, sampleRate, totalFrames, windowSeconds));
}

QCoro::Task<> AppEnvironment::refreshWaveform() {
    QPointer<AppEnvironment> self(this);
    const int64_t revision = document_->waveformRevision();
    auto request = hostBridge_->waveformPeaks(kOverviewBuckets);
    auto peaks = co_await request;
    if (!self || document_->waveformRevision() != revision)
        co_return; // a later edit refreshes again
    if (!peaks) {
        notices_->showError(u"waveform refresh: "_qs,
                            QString::fromStdString(peaks.error().message));
        co_return;
    }
    document_->setWaveform(std::move(peaks).value());
}

} // namespace morrowdale
