// Filling the main player from the engine after the audio changed.
#include "core/app_environment.h"

#include "agent/agent_state_publisher.h"
#include "core/notices.h"
#include "host/host_bridge.h"
#include "playback/playback_engine.h"

#include <QPointer>

namespace morrowdale {

QCoro::Task<> AppEnvironment::reloadPlayback() {
    QPointer<AppEnvironment> self(this);
    const uint64_t mine = playbackReloads_.next();
    const uint64_t session = opening_->audioSession();
    const int64_t revision = document_->waveformRevision();
    // A newer open, edit or reload takes over: its length is the one to show.
    auto stale = [&] {
        return !self || !playbackReloads_.isCurrent(mine) || !opening_->isCurrentAudio(session) ||
               document_->waveformRevision() != revision;
    };

    auto counting = hostBridge_->totalFrames();
    const int64_t totalFrames = co_await counting;
    if (stale() || totalFrames < 1 || !document_->audio()) co_return;
    if (document_->audio()->channels < 1 ||
        document_->audio()->channels > int64_t(PreparedPlayback::kMaxChannels)) {
        notices_->showError(u"playback reload: "_qs,
                            PlaybackError{PlaybackError::Kind::unsupportedFormat}.message());
        co_return;
    }
    // The player reads the engine's own audio (no second copy of an hour in memory); the
    // engine's changes show in it as they are made.
    playback_->loadShared(hostBridge_->sharedAudio(),
                          static_cast<int>(document_->audio()->channels), totalFrames,
                          static_cast<double>(document_->audio()->sampleRate));
}

} // namespace morrowdale
