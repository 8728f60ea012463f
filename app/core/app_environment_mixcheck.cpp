// The mix check's session, built and wired to the application's edits; it reaches back through
// MixCheckHost. Views and the control port read the session itself.
#include "core/app_environment.h"

#include "core/feature_hosts.h"

#include "mixcheck/mix_check_session.h"
#include "playback/playback_engine.h"

#include <QPointer>

#include <algorithm>

namespace morrowdale {

void AppEnvironment::installMixCheckSubscriptions() {
    mixCheck_ = new MixCheckSession(*mixCheckHost_, hostBridge_, *busyGate_, *playback_, *audition_,
                                    *analysis_, this);
    connect(document_, &AudioDocument::waveformRevisionChanged, mixCheck_,
            &MixCheckSession::onRevisionChanged);
    connect(edits_, &WaveEdits::waveEditRecorded, mixCheck_, &MixCheckSession::onEditRecorded);
    connect(edits_, &WaveEdits::waveEditRestored, mixCheck_,
            [this](const WaveformEditCheckpoint& restored, const WaveformEditCheckpoint& pushed,
                   bool) { mixCheck_->onEditRestored(restored, pushed); });
}

void AppEnvironment::copyFlagsToPasteboard(bool onScreenOnly) {
    emit pasteboardTextRequested(mixCheck_->copyFlagsText(onScreenOnly));
}

} // namespace morrowdale
