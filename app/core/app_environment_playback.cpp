// Filling the main player from the engine after the audio changed.
#include "core/app_environment.h"

#include "agent/agent_state_publisher.h"
#include "host/host_bridge.h"
#include "playback/playback_engine.h"

#include <QPointer>

#include <limits>
#include <vector>

namespace morrowdale {

namespace {
// Frames per channel the player keeps spare for edits that lengthen the audio (about 24 s at
// 44.1 kHz; reserved, so it costs no memory until used).
constexpr int64_t kPlayerSpareFrames = int64_t{1} << 20;
} // namespace

QCoro::Task<> AppEnvironment::reloadPlayback() {
    QPointer<AppEnvironment> self(this);
    const uint64_t mine = playbackReloads_.next();
    const uint64_t session = openSessions_.current();
    const int64_t revision = waveformRevision_;
    // Audio that changed (another open, an edit) while the channels were copied may have left a
    // buffer of mixed audio: it is dropped, and the newer reload fills the player.
    auto stale = [&] {
        return !self || !playbackReloads_.isCurrent(mine) || !openSessions_.isCurrent(session) ||
               waveformRevision_ != revision;
    };

    auto counting = hostBridge_->totalFrames();
    const int64_t totalFrames = co_await counting;
    if (stale() || totalFrames < 1 || !audio_) co_return;
    if (audio_->channels < 1 || audio_->channels > std::numeric_limits<uint32_t>::max()) {
        showError(u"playback reload: "_qs,
                  PlaybackError{PlaybackError::Kind::unsupportedFormat}.message());
        co_return;
    }
    // Reserved, not touched: the engine's copies write each page once, off the GUI thread.
    // With room for edits that lengthen the audio a little (a spliced-in transition), which the
    // player then follows in place instead of being loaded again.
    auto prepared =
        PreparedPlayback::allocate(static_cast<uint32_t>(audio_->channels), totalFrames,
                                   static_cast<double>(audio_->sampleRate), kPlayerSpareFrames);
    if (!prepared) {
        showError(u"playback reload: "_qs, prepared.error().message());
        co_return;
    }
    // Owned by this frame, so it outlives the copies even when the state goes first.
    PreparedPlayback buffer = std::move(prepared).value();
    std::vector<QFuture<Result<void>>> copies;
    for (int c = 0; c < buffer.channelCount(); ++c)
        copies.push_back(hostBridge_->copyPCMChannel(c, buffer.channel(c), totalFrames));
    std::optional<QBError> failure;
    for (auto& copy : copies) {
        const Result<void> copied = co_await copy;
        if (!copied && !failure) failure = copied.error();
    }
    if (stale()) co_return;
    if (failure) {
        showError(u"playback reload: "_qs, QString::fromStdString(failure->message));
        co_return;
    }
    playback_->load(std::move(buffer));
}

} // namespace morrowdale
