// The application state's side of the wave edits (the edits themselves are WaveEdits'): the new
// length after an engine-side change.
#include "core/app_environment.h"

#include "agent/agent_state_publisher.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

namespace morrowdale {

void AppEnvironment::forgetWaveEdits() {
    waveEdits_.forgetReleasedCheckpoints();
    setWaveformUndoStack({});
    setWaveformRedoStack({});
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
    document_->setWaveformRevision(document_->waveformRevision() + 1);
}

} // namespace morrowdale
