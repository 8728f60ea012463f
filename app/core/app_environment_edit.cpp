// The application state's side of the wave edits (the edits themselves are WaveEdits'): the lock
// check, the new length after an engine-side change, and the closing of operations that do not
// hold the busy gate themselves yet.
#include "core/app_environment.h"

#include "core/agent_state_publisher.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

namespace morrowdale {

bool AppEnvironment::isLockedByAgent(const QString& action) {
    const AgentState& state = publisher_->state();
    const bool agentChangesAudio = std::holds_alternative<agent_state::ApplyingTool>(state) ||
                                   std::holds_alternative<agent_state::RollingBack>(state);
    if (!agentChangesAudio && !transitionApplying_) return false;
    showToast(action + u" is locked while the agent is working"_qs, false, 2.0);
    return true;
}

void AppEnvironment::finishAudioOperation() {
    QPointer<AppEnvironment> self(this);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self] {
            if (self) self->setAudioBusy(AudioBusyState::idle());
        },
        Qt::QueuedConnection);
}

void AppEnvironment::updateTotalFrames(int64_t totalFrames) {
    WaveformViewport next = viewport_;
    next.totalFrames = totalFrames;
    setViewport(next);
    if (selection_) {
        const WaveformSelection clamped{std::min(selection_->startFrame, totalFrames),
                                        std::min(selection_->endFrame, totalFrames)};
        setSelection(clamped.startFrame == clamped.endFrame
                         ? std::nullopt
                         : std::optional<WaveformSelection>(clamped));
    }
    setEditCursorFrame(std::min(totalFrames, editCursorFrame_));
    setWaveformRevision(waveformRevision_ + 1);
}

} // namespace morrowdale
