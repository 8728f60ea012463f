// The mix check's session, built and wired to the application's edits; it reaches back through
// MixCheckHost. Views and the control port read the session itself.
#include "core/app_environment.h"

#include "core/operation_support.h"

#include "mixcheck/mix_check_session.h"
#include "playback/playback_engine.h"

#include <QPointer>

#include <algorithm>

namespace morrowdale {

void AppEnvironment::installMixCheckSubscriptions() {
    mixCheck_ = new MixCheckSession(*this, hostBridge_, *busyGate_, *playback_,
                                    *transitionPreviewPlayback_, *analysis_, this);
    connect(document_, &AudioDocument::waveformRevisionChanged, mixCheck_,
            &MixCheckSession::onRevisionChanged);
    connect(edits_, &WaveEdits::waveEditRecorded, mixCheck_, &MixCheckSession::onEditRecorded);
    connect(edits_, &WaveEdits::waveEditRestored, mixCheck_,
            [this](const WaveformEditCheckpoint& restored, const WaveformEditCheckpoint& pushed,
                   bool) { mixCheck_->onEditRestored(restored, pushed); });
}

std::shared_ptr<void> AppEnvironment::runningFlowToken() {
    return std::make_shared<RunningFlow>(*this);
}

void AppEnvironment::copyFlagsToPasteboard(bool onScreenOnly) {
    emit pasteboardTextRequested(mixCheck_->copyFlagsText(onScreenOnly));
}

void AppEnvironment::trackTransitionPreviewCursor(std::function<int64_t(int64_t)> map) {
    const int64_t total = view_->viewport().totalFrames;
    if (total < 1) return;
    disconnect(previewCursor_);
    previewCursor_ = connect(transitionPreviewPlayback_, &PlaybackEngine::playheadFrameChanged,
                             this, [this, map = std::move(map), total](qint64 frame) {
                                 if (!transitionPreviewKind_) return;
                                 setEditCursorFrame(std::clamp<int64_t>(map(frame), 0, total));
                             });
}

} // namespace morrowdale
