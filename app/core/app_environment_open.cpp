// What opening audio and projects reach of the application state (the flows are AudioOpening's
// and ProjectFiles'), and the reset of what belongs to the previous audio.
#include "core/app_environment.h"

#include "agent/agent_choices.h"
#include "agent/agent_state_publisher.h"
#include "core/app_opening_host.h"
#include "core/notices.h"
#include "core/running_flows.h"
#include "core/view_navigation.h"
#include "core/wave_edits.h"
#include "host/track_analysis.h"
#include "mixcheck/audition.h"
#include "mixcheck/mix_check_session.h"
#include "playback/playback_engine.h"
#include "repair/repair_session.h"

#include <algorithm>
#include <cmath>

namespace morrowdale {

namespace {
// The view's first guess of the canvas width; the view fits itself to its real width.
constexpr double kFirstCanvasWidth = 1200.0;
// Zones only pay off in windows long enough to hold a change of tempo or key.
constexpr double kZoneWindowSeconds = 30.0;
} // namespace

bool AppEnvironment::OpeningHost::isSplicingRepair() const {
    return env_.audition_->transitionApplying();
}

void AppEnvironment::OpeningHost::showToast(const QString& message, bool success, double seconds) {
    env_.notices_->showToast(message, success, seconds);
}

void AppEnvironment::OpeningHost::showError(const QString& prefix, const QString& message) {
    env_.notices_->showError(prefix, message);
}

void AppEnvironment::OpeningHost::clearError() {
    env_.notices_->clearError();
}

std::shared_ptr<void> AppEnvironment::OpeningHost::runningFlowToken() {
    return env_.flows_->token();
}

AgentGoal AppEnvironment::OpeningHost::agentGoal() const {
    return env_.agentChoices_->goal();
}

double AppEnvironment::OpeningHost::agentBudgetUSD() const {
    return env_.agentChoices_->budgetCapUSD();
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
    ViewNavigation& view = *env_.view_;
    view.setViewport(
        {totalFrames, 0, std::max(static_cast<double>(totalFrames) / kFirstCanvasWidth, 1.0)});
    view.setSelection(std::nullopt);
    view.setFitToken(view.fitToken() + 1);
    view.setEditCursorFrame(0);
}

void AppEnvironment::OpeningHost::startEditHistoryAfresh() {
    env_.edits_->forgetWaveEdits();
    env_.edits_->markEditsSaved();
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
    env_.agentChoices_->setGoal(std::move(goal));
}

ProjectView AppEnvironment::OpeningHost::workingView() const {
    return {env_.view_->viewport(), env_.view_->selection(), env_.view_->editCursorFrame()};
}

double AppEnvironment::OpeningHost::canvasWidth() const {
    return env_.view_->waveformCanvasWidth();
}

void AppEnvironment::OpeningHost::showProjectView(const ProjectView& view) {
    ViewNavigation& shown = *env_.view_;
    shown.setViewport(view.viewport);
    shown.setEditCursorFrame(view.editCursorFrame);
    shown.setSelection(view.selection);
    shown.setFitToken(shown.fitToken() + 1);
    env_.playback_->seek(shown.editCursorFrame());
}

void AppEnvironment::OpeningHost::noteEditsSaved() {
    env_.edits_->markEditsSaved();
}

ProjectFlags AppEnvironment::OpeningHost::mixCheckFlags() const {
    return {env_.mixCheck_->mixIssues(),
            env_.mixCheck_->mixScanRevision() == env_.document_->waveformRevision()};
}

void AppEnvironment::OpeningHost::restoreMixCheckFlags(QList<MixIssue> flags, int64_t revision) {
    env_.mixCheck_->restoreFlags(std::move(flags), revision);
}

void AppEnvironment::resetForNewAudio() {
    mixCheck_->restoreFlags({}, -1);
    audition_->stopTransitionPreview();
    audition_->setTransitionHighlight(std::nullopt);
    repair_->forgetAll();
}

double AppEnvironment::durationSeconds() const {
    if (!document_->audio() || document_->audio()->sampleRate < 1) return 0.0;
    return secondsAt(view_->viewport().totalFrames, document_->audio()->sampleRate);
}

} // namespace morrowdale
