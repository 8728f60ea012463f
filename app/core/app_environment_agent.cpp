// The agent's operations as the panel and the provider reactions call them: approve, skip,
// re-analyze, retry, undo and manual effects. Each starts the agent's work and, once the engine's
// audio has changed, brings the length, the overview and the player back in line with it.
#include "core/app_environment.h"

#include "agent/agent_runtime.h"
#include "agent/agent_state_publisher.h"
#include "agent/step_prediction.h"
#include "base/app_logger.h"
#include "base/peak_bins.h"
#include "base/telemetry.h"
#include "core/notices.h"
#include "core/operation_support.h"
#include "host/host_bridge.h"

#include <QPointer>

#include <algorithm>

namespace morrowdale {

namespace {
const QString kRetryNote = u"Retrying after error."_qs;
} // namespace

// Brings the view in line in a fixed order: length, overview, then player. The environment can be
// destroyed during any wait, so `self` is tested before members are touched again; the local
// `bridge` keeps the engine bridge alive meanwhile.
QCoro::Task<> AppEnvironment::refreshAfterEngineEdit() {
    const RunningFlow running(*flows_);
    QPointer<AppEnvironment> self(this);
    std::shared_ptr<HostBridge> bridge = hostBridge_;
    auto counting = bridge->totalFrames();
    const int64_t total = co_await counting;
    if (!self) co_return;
    view_->updateTotalFrames(total);
    auto refreshing = refreshWaveform();
    co_await refreshing;
    if (!self) co_return;
    auto reloading = reloadPlayback();
    co_await reloading;
}

// Takes the task by value so that it lives in this coroutine's frame until it finishes. The
// refresh follows whatever the work's outcome, since the task carries no result to test.
QCoro::Task<> AppEnvironment::refreshAfter(QCoro::Task<> agentWork) {
    QPointer<AppEnvironment> self(this);
    co_await agentWork;
    if (!self) co_return;
    auto refreshing = refreshAfterEngineEdit();
    co_await refreshing;
}

// Applies the pending step to the selection, or with the range 0, 0 when nothing is selected. A
// selection whose two ends are equal counts as none.
void AppEnvironment::approveStep(std::optional<QMap<QString, double>> edited) {
    if (audition_->transitionApplying()) return;
    const auto& selection_ = view_->selection();
    const bool selected = selection_ && selection_->startFrame != selection_->endFrame;
    AppLogger::ui.info(u"approve sel=%1 edited=%2 autoRefresh=%3"_qs.arg(
        selected ? u"yes"_qs : u"no"_qs, edited ? u"true"_qs : u"false"_qs,
        autoRefreshAfterApply_ ? u"true"_qs : u"false"_qs));
    // Both calls come before the launch: the peaks kept for comparison have to be those from
    // before the step changes the audio.
    view_->keepPreviousStatePeaks();
    edits_->forgetWaveEdits();
    // Collapses the set overview for the first step only, while the history is still empty; later
    // steps leave it as the user set it.
    if (setOverviewExpanded_ && publisher_->history().isEmpty()) setSetOverviewExpanded(false);
    int64_t start = 0;
    int64_t end = 0;
    if (selected) {
        // The selection may hold its ends in either order: start 4800 and end 1200 go over as
        // 1200, 4800.
        start = std::min(selection_->startFrame, selection_->endFrame);
        end = std::max(selection_->startFrame, selection_->endFrame);
    }
    launch(refreshAfter(runtime_->approve(std::move(edited), start, end, autoRefreshAfterApply_)));
}

// Launched without refreshAfter, so the length, overview and player are not reloaded afterwards.
void AppEnvironment::skipStep() {
    launch(runtime_->skip());
}

void AppEnvironment::reAnalyze(std::optional<QString> note) {
    AppLogger::ui.info(u"re-analyze note="_qs + note.value_or(u"nil"_qs));
    Telemetry::logEvent(Telemetry::Event::agentRefreshPlan,
                        QVariantMap{{u"has_note"_qs, note ? 1 : 0}});
    // The note is moved only here, after the log and the telemetry have read it.
    launch(runtime_->reAnalyze(std::move(note)));
}

// Picks the retry from what the runtime still holds: a pending step is approved again, otherwise a
// failed finalize is repeated, otherwise a new analysis is asked for. Only the first goes through
// refreshAfter.
void AppEnvironment::retryLastAgentAction() {
    if (audition_->transitionApplying()) return;
    AppLogger::ui.info(u"retry last agent action"_qs);
    publisher_->setLastError(std::nullopt);
    // The repeated approval carries no edited parameters and no selection, and passes true for
    // auto-refresh whatever autoRefreshAfterApply_ says.
    if (runtime_->hasPendingStep())
        launch(refreshAfter(runtime_->approve(std::nullopt, 0, 0, true)));
    else if (runtime_->hasFailedFinalize())
        launch(runtime_->retryFinalize());
    else
        launch(runtime_->reAnalyze(kRetryNote));
}

void AppEnvironment::undoAgentStep() {
    if (audition_->transitionApplying()) return;
    // A step that cannot be undone is refused with its reason and leaves the wave edits be.
    if (runtime_->undoRefusal()) {
        // The runtime is still called so that it can report the refusal; returning here keeps the
        // kept peaks and the wave edits' undo entries.
        launch(runtime_->undo());
        return;
    }
    AppLogger::ui.info(u"undo"_qs);
    // The comparison with the previous state is dropped, peaks and length together, before the
    // undo is launched.
    view_->setPreviousStatePeaks(std::nullopt);
    view_->setPreviousStateTotalFrames(0);
    edits_->forgetWaveEdits();
    launch(refreshAfter(runtime_->undo()));
}

void AppEnvironment::applyManualEffect(QString toolID, QMap<QString, double> params,
                                       QList<FilterCurvePoint> points,
                                       std::optional<std::pair<int64_t, int64_t>> range) {
    // The check shows its own toast when locked, so returning is enough.
    if (isLockedByAgent(u"Effect"_qs)) return;
    const QString where = range ? u"[%1..%2]"_qs.arg(range->first).arg(range->second) : u"track"_qs;
    AppLogger::ui.info(
        u"manual effect %1 range=%2 points=%3"_qs.arg(toolID, where).arg(points.size()));
    Telemetry::logEvent(Telemetry::Event::toolApplied,
                        QVariantMap{{u"tool"_qs, toolID},
                                    {u"scope"_qs, range ? u"selection"_qs : u"track"_qs},
                                    {u"source"_qs, u"manual"_qs}});
    view_->keepPreviousStatePeaks();
    // The range goes over in the order it holds its ends; the engine orders them.
    const int64_t start = range ? range->first : 0;
    // No range goes over as 0, 0, the same pair approveStep sends without a selection.
    const int64_t end = range ? range->second : 0;
    launch(applyManualEffectThenRefresh(runtime_->applyManualEffect(
        std::move(toolID), std::move(params), std::move(points), start, end)));
}

QCoro::Task<> AppEnvironment::applyManualEffectThenRefresh(QCoro::Task<> applying) {
    QPointer<AppEnvironment> self(this);
    // The task returns nothing, so success is read from the history's growth: from 3 entries, 4
    // after the wait means the effect applied, and still 3 ends the flow without a refresh.
    const qsizetype before = publisher_->history().size();
    co_await applying;
    if (!self) co_return;
    // The wave edits' undo entries go only once the effect is known to have applied: a refused
    // effect leaves them to undo.
    if (publisher_->history().size() <= before) co_return;
    edits_->forgetWaveEdits();
    auto refreshing = refreshAfterEngineEdit();
    co_await refreshing;
}

// Returns the peaks before and after a planned step, computed from the overview already loaded,
// without asking the engine. Gives nullopt without a waveform or a positive length, which slicing
// to the target range needs. The prediction starts from the resampled peaks, and `before` is moved
// out only after it has been read.
std::optional<std::pair<QList<float>, QList<float>>>
AppEnvironment::planStepPreviewPeaks(const AgentPlanStep& step, int bins) const {
    if (!document_->waveform() || view_->viewport().totalFrames <= 0) return std::nullopt;
    QList<float> cut = document_->waveform()->samples;
    if (step.targetRange)
        cut = slicePeaks(cut, step.targetRange->first, step.targetRange->second,
                         view_->viewport().totalFrames);
    QList<float> before = resamplePeaks(cut, bins);
    QList<float> after = predictPeaksAfterStep(before, step);
    return std::pair{std::move(before), std::move(after)};
}

// Not a pure query: when locked it also shows the toast naming the refused action, so call it once
// per user action.
bool AppEnvironment::isLockedByAgent(const QString& action) {
    const bool locked = busyGate_->isLockedByAgent();
    if (locked) notices_->showToast(BusyGate::lockMessage(action), false, 2.0);
    return locked;
}

} // namespace morrowdale
