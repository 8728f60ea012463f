/*
 * Passes each request made while audio or a project is opened to the feature that holds the state,
 * reached through the references in parts_. The host stores no view, edit or flag state itself, so
 * those features must outlive it. For new audio it puts the view at the start, empties the edit
 * history and starts the analysis; for a project it hands out the view and the mix-check flags and
 * puts them back.
 */
#include "core/app_opening_host.h"

#include "agent/agent_choices.h"
#include "base/running_flows.h"
#include "core/audio_refresh.h"
#include "core/background_analysis.h"
#include "core/wave_edits.h"
#include "document/audio_document.h"
#include "document/view_navigation.h"
#include "mixcheck/audition.h"
#include "mixcheck/mix_check_session.h"
#include "playback/playback_engine.h"

#include <algorithm>

namespace morrowdale {

namespace {
// The view's first guess of the canvas width; the view fits itself to its real width.
constexpr double kFirstCanvasWidth = 1200.0;
} // namespace

bool AppOpeningHost::isSplicingRepair() const {
    return parts_.audition.transitionApplying();
}

std::shared_ptr<void> AppOpeningHost::runningFlowToken() {
    return parts_.flows.token();
}

AgentGoal AppOpeningHost::agentGoal() const {
    return parts_.choices.goal();
}

double AppOpeningHost::agentBudgetUSD() const {
    return parts_.choices.budgetCapUSD();
}

bool AppOpeningHost::isProviderConfigured() const {
    // The setting as it stands, not as last published.
    return parts_.readProviderConfigured();
}

void AppOpeningHost::resetForNewAudio() {
    parts_.resetForNewAudio();
}

void AppOpeningHost::resetViewForNewAudio(int64_t totalFrames) {
    // A fixed first width: the view fits itself to its real width on the fit token below.
    ViewNavigation& view = parts_.view;
    // The scale never falls below 1.0: 480000 frames give 400.0, while 600 frames would give 0.5
    // and are raised to 1.0, as is an empty length.
    view.setViewport(
        {totalFrames, 0, std::max(static_cast<double>(totalFrames) / kFirstCanvasWidth, 1.0)});
    view.setSelection(std::nullopt);
    view.setFitToken(view.fitToken() + 1);
    view.setEditCursorFrame(0);
}

void AppOpeningHost::startEditHistoryAfresh() {
    parts_.edits.forgetWaveEdits();
    parts_.edits.markEditsSaved();
}

QCoro::Task<> AppOpeningHost::startBackgroundTasks(uint64_t session, int64_t sampleRate) {
    // Not a coroutine itself: the analysis has been started when this returns, and the caller
    // awaits the player's reload alone.
    parts_.analysis.start(session, sampleRate);
    return parts_.refresh.reloadPlayback();
}

void AppOpeningHost::setAgentGoal(AgentGoal goal) {
    parts_.choices.setGoal(std::move(goal));
}

ProjectView AppOpeningHost::workingView() const {
    const ViewNavigation& view = parts_.view;
    return {view.viewport(), view.selection(), view.editCursorFrame()};
}

double AppOpeningHost::canvasWidth() const {
    return parts_.view.waveformCanvasWidth();
}

void AppOpeningHost::showProjectView(const ProjectView& view) {
    ViewNavigation& shown = parts_.view;
    shown.setViewport(view.viewport);
    shown.setEditCursorFrame(view.editCursorFrame);
    shown.setSelection(view.selection);
    shown.setFitToken(shown.fitToken() + 1);
    // Seeks last, to the cursor read back from the view, so the player starts where the view's
    // cursor now stands.
    parts_.playback.seek(shown.editCursorFrame());
}

void AppOpeningHost::noteEditsSaved() {
    parts_.edits.markEditsSaved();
}

ProjectFlags AppOpeningHost::mixCheckFlags() const {
    const MixCheckSession& mixCheck = parts_.mixCheck;
    // The second value tells whether the flags match the present audio: a scan made at revision 7
    // no longer counts once an edit has moved the document to 8.
    return {mixCheck.mixIssues(), mixCheck.mixScanRevision() == parts_.document.waveformRevision()};
}

void AppOpeningHost::restoreMixCheckFlags(QList<MixIssue> flags, int64_t revision) {
    parts_.mixCheck.restoreFlags(std::move(flags), revision);
}

} // namespace morrowdale
