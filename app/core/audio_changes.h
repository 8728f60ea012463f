#pragma once

#include "base/audio_change.h"
#include "base/flow.h"
#include "document/edit_road.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace morrowdale {

class AudioDocument;
class AudioRefresh;
class HostBridge;
class PlaybackEngine;
class RunningFlows;
class ViewNavigation;
class WaveEdits;

// The one road by which an engine edit becomes "the audio changed": every edit (a mix-check
// fix, a cut, a paste, an undo or redo, an agent step, a repair splice) ends here once the engine
// has done its part. The road pushes the edit's undo entry, moves the revision on exactly once
// and tells each feature that follows the audio (the edit history's per-step state, the mix
// check's flags and proposal, the repairs' matches) what moved where, in the order they were
// added, awaiting each; then the overview and the player catch up. No follower calls another,
// and none hears its own edit twice. GUI thread only.
class AudioChanges : public QObject, public EditRoad {
    Q_OBJECT

  public:
    struct Parts {
        AudioDocument& document;
        std::shared_ptr<HostBridge> bridge;
        ViewNavigation& view;
        PlaybackEngine& playback;
        // The undo and redo stacks an edit's entry goes onto.
        WaveEdits& history;
        AudioRefresh& refresh;
        RunningFlows& flows;
    };
    using Follower = std::function<QCoro::Task<>(const AudioChange&)>;

    explicit AudioChanges(Parts parts, QObject* parent = nullptr);

    // Adds a feature that follows the audio; followers hear each change in the order added.
    void follow(Follower follower);
    // Adds a follower that is done when it returns.
    void followNow(std::function<void(const AudioChange&)> follower);

    // Pushes `change.recorded` (if any), moves the revision on by one, fills in
    // `change.revision` and tells every follower. The caller has brought the length, selection
    // and cursor in line before.
    QCoro::Task<> announce(AudioChange change);

    QCoro::Task<> commitSpanEdit(WaveformEditCheckpoint entry, AudioChange::Span span,
                                 int64_t fade) override;

    // The engine's audio changed in ways only the engine knows (an agent step or its undo, an
    // effect): the length, the overview and the player follow it, and the followers hear of it.
    QCoro::Task<> followEngine();
    // Awaits `work`, then follows the engine as followEngine does.
    QCoro::Task<> followEngineAfter(QCoro::Task<> work);

    void dropEvictedEdits(int64_t newestCheckpointID) override;
    void noteReleasedCheckpoint(int64_t checkpointID) override;
    bool isLiveCheckpoint(int64_t checkpointID) const override;

  private:
    // Makes the player follow the edit with the changed frames alone; false when it cannot and
    // the player must be loaded again.
    QCoro::Task<bool> mirrorEdit(AudioChange::Span span, int64_t fade, int64_t framesBefore);

    Parts parts_;
    std::vector<Follower> followers_;
};

} // namespace morrowdale
