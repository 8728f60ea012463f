/*
 * Turns the panel's calls into runtime tasks and hands them to the running flows, and carries the
 * agent's progress and state back to the busy gate. Approval, undo and retry first give way to a
 * transition the audition is applying; a manual effect gives way to the gate's agent lock instead.
 * Work that may alter the audio is followed by a refresh from the engine, while skipping and
 * re-analysing are launched bare. Before a step or manual effect starts, the view keeps the
 * present peaks, so the order of calls within each operation matters.
 */
#include "core/mastering_agent.h"

#include "agent/agent_choices.h"
#include "agent/agent_runtime.h"
#include "agent/agent_state_publisher.h"
#include "agent/step_prediction.h"
#include "agent/tool_catalogue.h"
#include "base/app_logger.h"
#include "base/app_settings.h"
#include "base/audio_busy_state.h"
#include "base/notice_sink.h"
#include "base/peak_bins.h"
#include "base/running_flows.h"
#include "base/telemetry.h"
#include "core/audio_changes.h"
#include "core/provider_settings_reactions.h"
#include "core/wave_edits.h"
#include "document/audio_document.h"
#include "document/view_navigation.h"
#include "host/busy_gate.h"
#include "llm/llm_settings_notifier.h"
#include "mixcheck/audition.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <memory>

namespace morrowdale {

namespace {
// The note given to the re-analysis when a retry finds neither a pending step nor a failed
// finalize.
const QString kRetryNote = u"Retrying after error."_qs;
const QString kAutoRefreshKey = u"quillbarrow.agent.autoRefreshAfterApply"_qs;
} // namespace

// The fields are filled before the subscriptions exist and without the setters, so nothing reacts
// to the first values. `readProviderConfigured` is called unchecked here and must be set: calling
// an empty std::function throws.
MasteringAgent::MasteringAgent(Parts parts, QObject* parent)
    : AgentControls(parent), parts_(std::move(parts)) {
    isProviderConfigured_ = parts_.readProviderConfigured();
    // A forced refresh wins without the setting being read; a setting that was never stored counts
    // as off.
    autoRefreshAfterApply_ =
        parts_.forceAutoRefresh || AppSettings().boolValue(kAutoRefreshKey).value_or(false);
    installSubscriptions();
}

// Must run once only, from the constructor: a second call would double the connections, and each
// goal change would then start two switches.
void MasteringAgent::installSubscriptions() {
    // Only later changes are written: the values read at start-up are never written back.
    connect(this, &AgentControls::autoRefreshAfterApplyChanged, this,
            [this] { AppSettings().setBool(kAutoRefreshKey, autoRefreshAfterApply_); });
    // A changed provider setting may make the selected provider ready or not.
    providerReactions_ = new ProviderSettingsReactions(
        parts_.publisher, [this] { return parts_.document.audio().has_value(); }, this);
    // These callbacks can hold a bare `this` because the reactions object is a child and is
    // deleted with the agent.
    providerReactions_->retryLastAgentAction = [this] { retryLastAgentAction(); };
    providerReactions_->reAnalyze = [this] { reAnalyze(); };
    // The property is set before the reactions are told, so that they are handed the value just
    // read and not the one from before the change.
    connect(&LLMSettingsNotifier::shared(), &LLMSettingsNotifier::didChange, this, [this] {
        setIsProviderConfigured(parts_.readProviderConfigured());
        providerReactions_->providerSettingsChanged(isProviderConfigured_);
    });
    connect(&LLMSettingsNotifier::shared(), &LLMSettingsNotifier::didValidateKey,
            providerReactions_, &ProviderSettingsReactions::retryAfterKeyValidation);

    // The agent's tool progress, carried to the GUI thread value by value.
    QPointer<MasteringAgent> self(this);
    // The runtime is only referenced here and may still call the handler when the agent is gone,
    // hence the weak pointer. It is tested inside the queued call, not before posting, because the
    // agent can be destroyed while the call waits in the event queue.
    parts_.runtime.applyProgressHandler = [self](double progress) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, progress] {
                if (self) self->updateApplyProgress(progress);
            },
            Qt::QueuedConnection);
    };

    // The goal reaches the agent without repeats of an equal goal.
    AgentChoices& choices = parts_.choices;
    // Seeded with the present goal, so a first signal that carries the same goal starts nothing.
    // The shared pointer lets the lambda, whose captures are const, update the value it remembers.
    auto lastGoal = std::make_shared<AgentGoal>(choices.goal());
    connect(&choices, &AgentChoices::goalChanged, this, [this, lastGoal] {
        if (parts_.choices.goal() == *lastGoal) return;
        *lastGoal = parts_.choices.goal();
        goalDidChange(parts_.choices.goal());
    });
    // Both signals are needed: a plan request is shown differently with and without a current
    // plan, so a change of either can change what the gate shows.
    connect(&parts_.publisher, &AgentStatePublisher::stateChanged, this,
            &MasteringAgent::syncBusyStateWithAgent);
    connect(&parts_.publisher, &AgentStatePublisher::currentPlanChanged, this,
            &MasteringAgent::syncBusyStateWithAgent);
    // The current values are delivered once: at start-up they change nothing.
    syncBusyStateWithAgent();
}

void MasteringAgent::goalDidChange(const AgentGoal& goal) {
    // Without audio there is nothing to re-plan. The subscription has already recorded the goal by
    // now, so signalling an equal goal again does not lead back here.
    if (!parts_.document.audio()) return;
    // A target of -14 is logged as "-14.0 LUFS"; a goal without a number is logged as "custom".
    const QString loudness =
        goal.targetLUFS ? QString::asprintf("%.1f LUFS", *goal.targetLUFS) : u"custom"_qs;
    AppLogger::app.info(u"[quillbarrow] goal changed → "_qs + targetText(goal.target) + u" ("_qs +
                        loudness + u")"_qs);
    start(parts_.runtime.switchTarget(goal));
}

// Builds the busy state afresh from the agent's state at every call, so calling it again is
// harmless to the mapping. A state without a branch below leaves `next` as default-constructed,
// which is how the card of a finished step is replaced.
void MasteringAgent::syncBusyStateWithAgent() {
    using namespace agent_state;
    const AgentState& state = parts_.publisher.state();
    AudioDocument& document = parts_.document;
    AudioBusyState next;
    // With a plan at hand the request refreshes it; without one the agent is analysing anew.
    if (std::holds_alternative<RequestingPlan>(state)) {
        next = parts_.publisher.currentPlan() ? AudioBusyState::refreshingPlan()
                                              : AudioBusyState::reAnalyzing();
    } else if (const auto* applying = std::get_if<ApplyingTool>(&state)) {
        // The busy state now on the document is passed in, so that a repeated signal during the
        // same step need not begin the card again.
        next = AudioBusyState::applyingKeepingStart(
            document.audioBusy(), u"Applying "_qs + toolDisplayName(applying->toolID) + u"…"_qs);
    } else if (std::holds_alternative<StepCommitted>(state)) {
        next = AudioBusyState::refreshingPlan();
    } else if (std::holds_alternative<RollingBack>(state)) {
        next = AudioBusyState::applyingKeepingStart(document.audioBusy(), u"Rolling back…"_qs);
    } else if (std::holds_alternative<AnalyzingBaseline>(state)) {
        next = AudioBusyState::analyzingMetrics();
    }
    // Shown beside the gate: the agent's state never releases an operation's hold.
    document.busyGate().showAgentState(std::move(next), changesAudio(state));
}

void MasteringAgent::updateApplyProgress(double progress) {
    parts_.document.busyGate().updateAgentApplyProgress(progress);
}

// The selection, the kept peaks and the kind of the pending step are all gathered before the
// runtime is asked to approve, because approving moves the state on.
void MasteringAgent::approveStep(std::optional<QMap<QString, double>> edited) {
    if (parts_.audition.transitionApplying()) return;
    ViewNavigation& view = parts_.view;
    const auto& selection = view.selection();
    // A selection whose two ends are the same frame is only a cursor position and counts as none.
    const bool selected = selection && selection->startFrame != selection->endFrame;
    AppLogger::ui.info(u"approve sel=%1 edited=%2 autoRefresh=%3"_qs.arg(
        selected ? u"yes"_qs : u"no"_qs, edited ? u"true"_qs : u"false"_qs,
        autoRefreshAfterApply_ ? u"true"_qs : u"false"_qs));
    // Must come before the approval, or the peaks kept for comparison could already be those of
    // the changed audio.
    view.keepPreviousStatePeaks();
    parts_.edits.forgetWaveEdits();
    // Collapses the overview only while the history is empty, that is for the first step; later
    // approvals leave it as the user set it.
    if (setOverviewExpanded_ && parts_.publisher.history().isEmpty()) setSetOverviewExpanded(false);
    // Both stay 0 when nothing is selected. A selection dragged backwards from 48000 to 12000 goes
    // over as start 12000 and end 48000.
    int64_t start = 0;
    int64_t end = 0;
    if (selected) {
        start = std::min(selection->startFrame, selection->endFrame);
        end = std::max(selection->startFrame, selection->endFrame);
    }
    // Read before the approval starts: it changes the state as soon as it runs.
    const bool exportsOnly = pendingStepOnlyExports();
    launchApproval(exportsOnly,
                   parts_.runtime.approve(std::move(edited), start, end, autoRefreshAfterApply_));
}

// Reads the runtime's own state, not the publisher's. Anything but a valid pending step gives
// false, which picks the launch with a refresh: in a plan of 4 steps an index of 4 is already out
// of range.
bool MasteringAgent::pendingStepOnlyExports() const {
    const auto* waiting = std::get_if<agent_state::WaitingUserApproval>(&parts_.runtime.state());
    if (!waiting) return false;
    const AgentPlan& plan = waiting->plan;
    return plan.currentIndex >= 0 && plan.currentIndex < plan.steps.size() &&
           plan.steps[plan.currentIndex].kind == AgentPlanStep::Kind::finalize;
}

void MasteringAgent::launchApproval(bool exportsOnly, QCoro::Task<> approving) {
    // The finalize step only exports: refreshing after it would count as an edit of the audio
    // and tell a mix check started meanwhile that the mix changed under it.
    if (exportsOnly)
        parts_.flows.launch(std::move(approving));
    else
        parts_.flows.launch(parts_.changes.followEngineAfter(std::move(approving)));
}

void MasteringAgent::skipStep() {
    parts_.flows.launch(parts_.runtime.skip());
}

// The note's text goes to the log, while telemetry learns only whether there was one. Both read it
// before it is moved into the runtime.
void MasteringAgent::reAnalyze(std::optional<QString> note) {
    AppLogger::ui.info(u"re-analyze note="_qs + note.value_or(u"nil"_qs));
    Telemetry::logEvent(Telemetry::Event::agentRefreshPlan,
                        QVariantMap{{u"has_note"_qs, note ? 1 : 0}});
    parts_.flows.launch(parts_.runtime.reAnalyze(std::move(note)));
}

// Picks the first that applies: a step still waiting is approved again, a failed finalize is
// retried, and otherwise the audio is analysed anew. The old error is cleared first, so a banner
// seen afterwards belongs to this attempt.
void MasteringAgent::retryLastAgentAction() {
    if (parts_.audition.transitionApplying()) return;
    AppLogger::ui.info(u"retry last agent action"_qs);
    AgentRuntime& runtime = parts_.runtime;
    parts_.publisher.setLastError(std::nullopt);
    if (runtime.hasPendingStep()) {
        const bool exportsOnly = pendingStepOnlyExports();
        // Runs without edited values or a selection (0, 0) and with the refresh on, whatever the
        // switch says.
        launchApproval(exportsOnly, runtime.approve(std::nullopt, 0, 0, true));
    } else if (runtime.hasFailedFinalize())
        parts_.flows.launch(runtime.retryFinalize());
    else
        parts_.flows.launch(runtime.reAnalyze(kRetryNote));
}

void MasteringAgent::undoAgentStep() {
    if (parts_.audition.transitionApplying()) return;
    AgentRuntime& runtime = parts_.runtime;
    // A step that cannot be undone is refused with its reason and leaves the wave edits be.
    if (runtime.undoRefusal()) {
        parts_.flows.launch(runtime.undo());
        return;
    }
    AppLogger::ui.info(u"undo"_qs);
    // The kept peaks and their frame count describe one earlier state and are cleared together;
    // after the undo there is no step left for them to be compared with.
    parts_.view.setPreviousStatePeaks(std::nullopt);
    parts_.view.setPreviousStateTotalFrames(0);
    parts_.edits.forgetWaveEdits();
    parts_.flows.launch(parts_.changes.followEngineAfter(runtime.undo()));
}

// Logging and telemetry come before the launch because the arguments are moved into the runtime
// there. The wave edits are not touched here; that waits for the outcome.
void MasteringAgent::applyManualEffect(QString toolID, QMap<QString, double> params,
                                       QList<FilterCurvePoint> points,
                                       std::optional<std::pair<int64_t, int64_t>> range) {
    if (isLockedByAgent(u"Effect"_qs)) return;
    const QString where = range ? u"[%1..%2]"_qs.arg(range->first).arg(range->second) : u"track"_qs;
    AppLogger::ui.info(
        u"manual effect %1 range=%2 points=%3"_qs.arg(toolID, where).arg(points.size()));
    Telemetry::logEvent(Telemetry::Event::toolApplied,
                        QVariantMap{{u"tool"_qs, toolID},
                                    {u"scope"_qs, range ? u"selection"_qs : u"track"_qs},
                                    {u"source"_qs, u"manual"_qs}});
    parts_.view.keepPreviousStatePeaks();
    // The range goes over in the order it holds its ends; the engine orders them.
    const int64_t start = range ? range->first : 0;
    // Without a range both ends are 0, the same form an approval uses when nothing is selected.
    const int64_t end = range ? range->second : 0;
    parts_.flows.launch(applyManualEffectThenRefresh(parts_.runtime.applyManualEffect(
        std::move(toolID), std::move(params), std::move(points), start, end)));
}

// The task returns no value, so the outcome is read from the history's length: 3 entries that are
// still 3 after the wait end the flow without a refresh.
QCoro::Task<> MasteringAgent::applyManualEffectThenRefresh(QCoro::Task<> applying) {
    QPointer<MasteringAgent> self(this);
    const qsizetype before = parts_.publisher.history().size();
    co_await applying;
    // The agent may have been destroyed while this was suspended; no member may be touched before
    // this test.
    if (!self) co_return;
    // The wave edits' undo entries go only once the effect is known to have applied: a refused
    // effect leaves them to undo.
    if (parts_.publisher.history().size() <= before) co_return;
    parts_.edits.forgetWaveEdits();
    auto refreshing = parts_.changes.followEngine();
    co_await refreshing;
}

// Estimates a step's effect from the stored peaks alone, without running the engine. Gives nothing
// while there is no waveform or the view has no frames.
std::optional<std::pair<QList<float>, QList<float>>>
MasteringAgent::planStepPreviewPeaks(const AgentPlanStep& step, int bins) const {
    const AudioDocument& document = parts_.document;
    const int64_t totalFrames = parts_.view.viewport().totalFrames;
    if (!document.waveform() || totalFrames <= 0) return std::nullopt;
    QList<float> cut = document.waveform()->samples;
    // The step's range counts frames and the list holds peaks, so the total frame count is needed
    // to relate the two.
    if (step.targetRange)
        cut = slicePeaks(cut, step.targetRange->first, step.targetRange->second, totalFrames);
    // The prediction starts from the resampled peaks, so both lists describe the same stretch at
    // the same resolution and can be drawn over each other.
    QList<float> before = resamplePeaks(cut, bins);
    QList<float> after = predictPeaksAfterStep(before, step);
    return std::pair{std::move(before), std::move(after)};
}

// Asking has a side effect, the toast, so call this only in answer to something the user just
// tried to do.
bool MasteringAgent::isLockedByAgent(const QString& action) {
    const bool locked = parts_.document.busyGate().isLockedByAgent();
    if (locked) parts_.notices.notify(Notice::toast(BusyGate::lockMessage(action), false, 2.0));
    return locked;
}

} // namespace morrowdale
