// What opening audio and projects reach of the application state (the flows are AudioOpening's
// and ProjectFiles'), the reset of what belongs to the previous audio, and the messages every
// operation shows: the toast and the error banner.
#include "core/app_environment.h"

#include "agent/agent_state_publisher.h"
#include "base/bidi_controls.h"
#include "core/app_opening_host.h"
#include "host/track_analysis.h"
#include "mixcheck/mix_check_session.h"
#include "playback/playback_engine.h"
#include "repair/repair_session.h"

#include <algorithm>
#include <cmath>

namespace morrowdale {

namespace {
// The view's first guess of the canvas width; the view fits itself to its real width.
constexpr double kFirstCanvasWidth = 1200.0;
} // namespace

bool AppEnvironment::OpeningHost::isSplicingRepair() const {
    return env_.transitionApplying();
}

void AppEnvironment::OpeningHost::showToast(const QString& message, bool success, double seconds) {
    env_.showToast(message, success, seconds);
}

void AppEnvironment::OpeningHost::showError(const QString& prefix, const QString& message) {
    env_.showError(prefix, message);
}

void AppEnvironment::OpeningHost::clearError() {
    env_.clearError();
}

std::shared_ptr<void> AppEnvironment::OpeningHost::runningFlowToken() {
    return env_.runningFlowToken();
}

AgentGoal AppEnvironment::OpeningHost::agentGoal() const {
    return env_.goal();
}

double AppEnvironment::OpeningHost::agentBudgetUSD() const {
    return env_.budgetCapUSD();
}

bool AppEnvironment::OpeningHost::isProviderConfigured() const {
    // The setting as it stands, not as last published.
    return env_.environment_.isProviderConfigured();
}

void AppEnvironment::OpeningHost::resetForNewAudio() {
    env_.resetForNewAudio();
}

void AppEnvironment::OpeningHost::resetViewForNewAudio(int64_t totalFrames) {
    // A fixed first width: the view fits itself to its real width on the fit token below.
    env_.setViewport(
        {totalFrames, 0, std::max(static_cast<double>(totalFrames) / kFirstCanvasWidth, 1.0)});
    env_.setSelection(std::nullopt);
    env_.setFitToken(env_.fitToken() + 1);
    env_.setEditCursorFrame(0);
}

void AppEnvironment::OpeningHost::startEditHistoryAfresh() {
    env_.forgetWaveEdits();
    env_.waveEdits_.markEditsSaved();
}

QCoro::Task<> AppEnvironment::OpeningHost::startBackgroundTasks(uint64_t session,
                                                                int64_t sampleRate) {
    env_.analysis_->reset();
    env_.launch(env_.loadOverviewPeaks(session));
    env_.launch(env_.loadTrackTempo(session));
    env_.launch(env_.loadTrackKey(session));
    env_.launch(env_.loadTrackZones(session, sampleRate, kZoneWindowSeconds));
    return env_.reloadPlayback();
}

void AppEnvironment::OpeningHost::setAgentGoal(AgentGoal goal) {
    env_.setGoal(std::move(goal));
}

ProjectView AppEnvironment::OpeningHost::workingView() const {
    return {env_.viewport_, env_.selection_, env_.editCursorFrame_};
}

double AppEnvironment::OpeningHost::canvasWidth() const {
    return env_.waveformCanvasWidth_;
}

void AppEnvironment::OpeningHost::showProjectView(const ProjectView& view) {
    env_.setViewport(view.viewport);
    env_.setEditCursorFrame(view.editCursorFrame);
    env_.setSelection(view.selection);
    env_.setFitToken(env_.fitToken() + 1);
    env_.playback_->seek(env_.editCursorFrame());
}

void AppEnvironment::OpeningHost::noteEditsSaved() {
    env_.waveEdits_.markEditsSaved();
}

ProjectFlags AppEnvironment::OpeningHost::mixCheckFlags() const {
    return {env_.mixCheck_->mixIssues(),
            env_.mixCheck_->mixScanRevision() == env_.document_->waveformRevision()};
}

void AppEnvironment::OpeningHost::restoreMixCheckFlags(QList<MixIssue> flags, int64_t revision) {
    env_.mixCheck_->restoreFlags(std::move(flags), revision);
}

void AppEnvironment::resetMixCheck() {
    mixCheck_->restoreFlags({}, -1);
}

void AppEnvironment::stopTransitionPreview() {
    transitionPreviewRequest_ = QUuid::createUuid();
    setTransitionPreviewLoading(false);
    setTransitionPreviewKind(std::nullopt);
    setTransitionPreviewItemID(std::nullopt);
    disconnect(previewCursor_);
    transitionPreviewPlayback_->pause();
}

void AppEnvironment::resetForNewAudio() {
    resetMixCheck();
    stopTransitionPreview();
    setTransitionHighlight(std::nullopt);
    repair_->forgetAll();
}

void AppEnvironment::showError(const QString& prefix, const QString& message) {
    publisher_->setLastError(prefix + message);
}

void AppEnvironment::clearError() {
    publisher_->setLastError(std::nullopt);
}

void AppEnvironment::showToast(const QString& message, bool success, double seconds) {
    // Toasts name files; a name's bidirectional controls must not turn the text around.
    const QString shown = withBidiControlsNeutralised(message);
    publisher_->setToastIsSuccess(success);
    publisher_->setToast(shown);
    toastPending_ = shown;
    // A newer toast restarts the one timer, cancelling the pending dismissal of the older one.
    toastTimer_.start(static_cast<int>(std::lround(seconds * 1000.0)));
}

double AppEnvironment::durationSeconds() const {
    if (!document_->audio() || document_->audio()->sampleRate < 1) return 0.0;
    return secondsAt(viewport_.totalFrames, document_->audio()->sampleRate);
}

} // namespace morrowdale
