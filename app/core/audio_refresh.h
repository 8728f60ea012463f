#pragma once

#include "base/flow.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

namespace morrowdale {

class AudioDocument;
class HostBridge;
class NoticeSink;
class PlaybackEngine;

// Brings what shows the audio back in line with the engine after the engine's audio changed: the
// overview and the main player (the edit road, `AudioChanges`, decides when). Each refresh drops
// its answer when a newer one, a change of the audio or another open made it stale. GUI thread
// only.
class AudioRefresh : public QObject {
    Q_OBJECT

  public:
    struct Parts {
        AudioDocument& document;
        std::shared_ptr<HostBridge> bridge;
        PlaybackEngine& playback;
        NoticeSink& notices;
        // The open audio's session, and whether `session` is still the open one.
        std::function<uint64_t()> audioSession;
        std::function<bool(uint64_t session)> isCurrentAudio;
    };

    // The buckets of the overview of the whole audio.
    static constexpr int64_t kOverviewBuckets = 65536;

    explicit AudioRefresh(Parts parts, QObject* parent = nullptr);

    // Asks the engine for the overview of the whole audio; a failure shows
    // "waveform refresh: …".
    QCoro::Task<> refreshWaveform();
    // Refills the main player from the engine: the engine's own audio at its current length (the
    // playhead is kept, playback resumes when it was running). A failure shows
    // "playback reload: …" and leaves the player as it was.
    QCoro::Task<> reloadPlayback();

  private:
    Parts parts_;
    // Each reload of the main player makes the previous one stale.
    RequestGeneration playbackReloads_;
};

} // namespace morrowdale
