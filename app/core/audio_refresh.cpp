#include "core/audio_refresh.h"

#include "base/notice_sink.h"
#include "document/audio_document.h"
#include "host/host_bridge.h"
#include "playback/playback_engine.h"

#include <QPointer>

namespace morrowdale {

AudioRefresh::AudioRefresh(Parts parts, QObject* parent)
    : QObject(parent), parts_(std::move(parts)) {}

QCoro::Task<> AudioRefresh::refreshWaveform() {
    QPointer<AudioRefresh> self(this);
    AudioDocument& document = parts_.document;
    const int64_t revision = document.waveformRevision();
    auto request = parts_.bridge->waveformPeaks(kOverviewBuckets);
    auto peaks = co_await request;
    if (!self || document.waveformRevision() != revision) co_return; // a later edit refreshes again
    if (!peaks) {
        parts_.notices.notify(
            Notice::error(u"waveform refresh: "_qs, QString::fromStdString(peaks.error().message)));
        co_return;
    }
    document.setWaveform(std::move(peaks).value());
}

QCoro::Task<> AudioRefresh::reloadPlayback() {
    QPointer<AudioRefresh> self(this);
    const uint64_t mine = playbackReloads_.next();
    const uint64_t session = parts_.audioSession();
    AudioDocument& document = parts_.document;
    const int64_t revision = document.waveformRevision();
    // A newer open, edit or reload takes over: its length is the one to show.
    auto stale = [&] {
        return !self || !playbackReloads_.isCurrent(mine) || !parts_.isCurrentAudio(session) ||
               document.waveformRevision() != revision;
    };

    std::shared_ptr<HostBridge> bridge = parts_.bridge;
    auto counting = bridge->totalFrames();
    const int64_t totalFrames = co_await counting;
    if (stale() || totalFrames < 1 || !document.audio()) co_return;
    if (document.audio()->channels < 1 ||
        document.audio()->channels > int64_t(PreparedPlayback::kMaxChannels)) {
        parts_.notices.notify(
            Notice::error(u"playback reload: "_qs,
                          PlaybackError{PlaybackError::Kind::unsupportedFormat}.message()));
        co_return;
    }
    // The player reads the engine's own audio (no second copy of an hour in memory); the
    // engine's changes show in it as they are made.
    parts_.playback.loadShared(bridge->sharedAudio(), static_cast<int>(document.audio()->channels),
                               totalFrames, static_cast<double>(document.audio()->sampleRate));
}

} // namespace morrowdale
