#include "agent/agent_runtime.h"
#include "agent/agent_state_publisher.h"
#include "agent/tool_catalogue.h"
#include "base/app_logger.h"
#include "base/signal_wait.h"
#include "base/telemetry.h"
#include "host/host_bridge.h"

#include <cmath>

namespace morrowdale {

namespace {

// How long an effect applied right after an open waits for the track's first measuring.
constexpr std::chrono::minutes kSessionStartWait{10};

QString engineText(const QBError& error) {
    return QString::fromStdString(error.message);
}

// Clears the in-flight mark of an approval or a skip however the flow ends.
struct InFlight {
    explicit InFlight(bool& flag) : flag_(flag) { flag_ = true; }
    ~InFlight() { flag_ = false; }
    bool& flag_;
};

} // namespace

QCoro::Task<> AgentRuntime::approve(std::optional<QMap<QString, double>> edited, int64_t rangeStart,
                                    int64_t rangeEnd, bool autoRefresh) {
    // A second press while the first still awaits finds the step in flight, not pending.
    if (!hasPendingStep() || stepInFlight_) {
        setLastError(u"approve requires waitingUserApproval"_qs);
        co_return;
    }
    InFlight inFlight(stepInFlight_);
    const auto waiting = std::get<agent_state::WaitingUserApproval>(state_);
    const AgentPlanStep step = waiting.plan.steps[waiting.plan.currentIndex];
    Telemetry::logEvent(Telemetry::Event::agentStepApproved,
                        QVariantMap{{u"tool"_qs, step.toolID}, {u"edited"_qs, edited ? 1 : 0}});
    setLastError(std::nullopt);
    switch (step.kind) {
    case AgentPlanStep::Kind::applyTool: {
        auto applying = approveTool(waiting.plan, waiting.turn, step, edited, rangeStart, rangeEnd,
                                    autoRefresh);
        co_await applying;
        break;
    }
    case AgentPlanStep::Kind::finalize: {
        auto finalizing = approveFinalize(step, edited);
        co_await finalizing;
        break;
    }
    case AgentPlanStep::Kind::rollback: {
        const double asked = step.params.value(u"steps"_qs, 1.0);
        const int64_t count = std::isfinite(asked) && asked > 0 ? int64_t(asked) : 0;
        for (int64_t i = 0; i < count; ++i) {
            auto undoing = undo();
            co_await undoing;
        }
        break;
    }
    }
}

QCoro::Task<> AgentRuntime::approveTool(AgentPlan plan, int64_t turn, AgentPlanStep step,
                                        std::optional<QMap<QString, double>> edited, int64_t start,
                                        int64_t end, bool autoRefresh) {
    const uint64_t session = sessionGeneration_;
    QMap<QString, double> params = edited ? *edited : step.params;
    if (start == 0 && end == 0 && step.targetRange) {
        start = step.targetRange->first;
        end = step.targetRange->second;
    }
    auto counting = host_->totalFrames();
    const int64_t total = co_await counting;
    if (session != sessionGeneration_) co_return;
    totalFrames_ = total;
    if (start != 0 || end != 0) {
        start = std::max<int64_t>(0, std::min(start, total));
        end = std::min(end, total);
        if (start >= end) {
            setLastError(u"“"_qs + toolDisplayName(step.toolID) +
                         u"” targets a section that was trimmed by an earlier step. Skip to move "
                         u"on, or Re-analyze for a fresh plan."_qs);
            setState(agent_state::WaitingUserApproval{turn, plan});
            co_return;
        }
    }
    auto failed = [&](const QString& description) {
        const QString message = u"Apply failed: "_qs + description;
        AppLogger::agent.error(step.toolID + u" range=["_qs + QString::number(start) + u".."_qs +
                               QString::number(end) + u"] total="_qs + QString::number(total) +
                               u" → "_qs + message);
        setLastError(message);
        setState(agent_state::WaitingUserApproval{turn, plan});
    };
    std::optional<BusyGate::Hold> hold;
    if (application_) {
        Outcome<BusyGate::Hold> taken = application_->holdAudioForStep(step.toolID);
        if (!taken) {
            failed(taken.text());
            co_return;
        }
        hold.emplace(std::move(taken).value());
    }
    setState(agent_state::ApplyingTool{turn, step.toolID});
    const std::optional<Metrics> before = currentMetrics_;
    auto dispatching =
        dispatcher_.execute(step.toolID, params, step.points, start, end, applyProgressHandler);
    auto executed = co_await dispatching;
    hold.reset();
    if (session != sessionGeneration_) co_return;
    if (!executed) {
        failed(describe(executed.error()));
        co_return;
    }
    if (!executed->adjustments.isEmpty())
        if (const auto tool = ToolDefinition::lookup(step.toolID))
            params = clampToolParams(params, *tool).values;
    const ToolExecutionResult& result = executed->result;
    const Metrics pre = before.value_or(result.preMetrics);
    currentMetrics_ = result.postMetrics;
    history_.append({turn, step.toolID, params, pre, result.postMetrics,
                     AgentHistoryEntry::Outcome::committed});
    const StepSummary summary{turn,
                              step.toolID,
                              params,
                              pre,
                              result.postMetrics,
                              result.checkpointID,
                              StepSummary::Outcome::committed,
                              AgentOrigin::llm};
    if (publisher_) {
        QList<StepSummary> shown = publisher_->history();
        shown.append(summary);
        publisher_->setHistory(shown);
        publisher_->setCurrentMetrics(result.postMetrics);
    }
    const bool wholeTrack = start == 0 && end == 0;
    Telemetry::logEvent(Telemetry::Event::toolApplied,
                        QVariantMap{{u"tool"_qs, step.toolID},
                                    {u"scope"_qs, wholeTrack ? u"track"_qs : u"selection"_qs},
                                    {u"source"_qs, u"agent"_qs}});
    setState(agent_state::StepCommitted{summary});
    // The record is written while the next decision is asked for, not before: flushing it to
    // disk can take seconds while the step's checkpoint is still being written out, and the next
    // step's card has no need to wait for that. Records are written in order on one thread.
    auto saving = persistSession(false);
    if (autoRefresh) {
        auto replanning = advanceAndReplan();
        co_await replanning;
    } else {
        advancePlan();
    }
    const Result<void, Failure> saved = co_await saving;
    if (session != sessionGeneration_) co_return;
    if (!saved) {
        // The step is applied and recorded: say that it was not saved, and move on, so a second
        // approval cannot apply it twice.
        const QString& error = saved.error().text;
        AppLogger::agent.error(u"session save after "_qs + step.toolID + u": "_qs + error);
        setLastError(u"Applied "_qs + toolDisplayName(step.toolID) +
                     u", but the session record was not saved: "_qs + error);
    }
}

QCoro::Task<> AgentRuntime::approveFinalize(AgentPlanStep step,
                                            std::optional<QMap<QString, double>> edited) {
    auto finalizing = finalizeWith(edited ? *edited : step.params);
    co_await finalizing;
}

QCoro::Task<> AgentRuntime::retryFinalize() {
    if (!failedFinalize_ || stepInFlight_) co_return;
    InFlight inFlight(stepInFlight_);
    setLastError(std::nullopt);
    auto finalizing = finalizeWith(*failedFinalize_);
    co_await finalizing;
}

QCoro::Task<> AgentRuntime::finalizeWith(QMap<QString, double> params) {
    const uint64_t session = sessionGeneration_;
    failedFinalize_.reset();
    std::optional<QString> file;
    if (finalizeExportHandler) {
        // Finalized only once the master is on disk: a failed export is an error to retry.
        auto exporting = finalizeExportHandler(params);
        const FinalizeExport exported = co_await exporting;
        if (session != sessionGeneration_) co_return;
        if (!exported.error.isEmpty() || !exported.file) {
            failedFinalize_ = params;
            reportError(agent_state::HostError{
                u"The export failed, so the session is not finalized: "_qs +
                (exported.error.isEmpty() ? u"no file was written."_qs : exported.error)});
            co_return;
        }
        file = exported.file;
    }
    setState(agent_state::Finalized{file, std::nullopt});
    persistSession(true);
    if (!file) co_return;
    // The column shows the master as it reads back from the file beside the target: measured
    // after Finalized shows, since decoding an hour takes a few seconds.
    auto measuring = host_->measureFile(*file);
    const auto master = co_await measuring;
    if (session != sessionGeneration_) co_return;
    if (!master) {
        AppLogger::agent.error(u"finalized master not measured: "_qs + engineText(master.error()));
        co_return;
    }
    AppLogger::agent.info(QString::asprintf("finalized master %.2f LUFS, %.2f dBTP",
                                            master->lufsIntegrated, master->truePeakDbtp));
    if (state_ == AgentState(agent_state::Finalized{file, std::nullopt}))
        setState(agent_state::Finalized{file, *master});
}

QCoro::Task<> AgentRuntime::skip() {
    const uint64_t session = sessionGeneration_;
    if (!hasPendingStep() || stepInFlight_) {
        setLastError(u"skip requires waitingUserApproval"_qs);
        co_return;
    }
    InFlight inFlight(stepInFlight_);
    const auto waiting = std::get<agent_state::WaitingUserApproval>(state_);
    const AgentPlanStep step = waiting.plan.steps[waiting.plan.currentIndex];
    setLastError(std::nullopt);
    Telemetry::logEvent(Telemetry::Event::agentStepSkipped, QVariantMap{{u"tool"_qs, step.toolID}});
    if (step.kind == AgentPlanStep::Kind::applyTool) {
        if (!currentMetrics_) {
            // The model reads this entry as history: measure rather than invent numbers.
            auto measuring = host_->baselineMetrics();
            auto metrics = co_await measuring;
            if (session != sessionGeneration_) co_return;
            if (!metrics) {
                setLastError(u"skip: "_qs + engineText(metrics.error()));
                co_return;
            }
            currentMetrics_ = *metrics;
            if (publisher_) publisher_->setCurrentMetrics(*metrics);
        }
        history_.append({waiting.turn, step.toolID, step.params, *currentMetrics_, *currentMetrics_,
                         AgentHistoryEntry::Outcome::skipped});
    }
    lastUserNote_ = u"User skipped the "_qs + step.toolID + u" step at turn "_qs +
                    QString::number(waiting.turn) + u"."_qs;
    persistSession(false);
    advancePlan();
}

QCoro::Task<> AgentRuntime::reAnalyze(std::optional<QString> note) {
    lastUserNote_ = note.value_or(u"User asked for re-analysis."_qs);
    setLastError(std::nullopt);
    auto overview = requestSetOverview();
    co_await overview;
}

QCoro::Task<> AgentRuntime::switchTarget(AgentGoal goal) {
    goal_ = goal;
    const QString loudness =
        goal.targetLUFS ? QString::asprintf("%.1f LUFS", *goal.targetLUFS) : u"custom"_qs;
    lastUserNote_ = u"User switched session target to "_qs + targetText(goal.target) + u" ("_qs +
                    loudness + u")."_qs;
    if (application_ && !application_->isProviderConfigured()) co_return;
    // Nothing measured yet (a project's saved goal arrives before its session starts): the
    // session's own start asks for the overview with this goal.
    if (!currentMetrics_) co_return;
    auto overview = requestSetOverview();
    co_await overview;
}

std::optional<QString> AgentRuntime::undoRefusal() const {
    for (qsizetype i = history_.size() - 1; i >= 0; --i) {
        if (history_[i].outcome != AgentHistoryEntry::Outcome::committed) continue;
        const AgentHistoryEntry& newest = history_[i];
        const QList<StepSummary> shown = publisher_ ? publisher_->history() : QList<StepSummary>{};
        for (qsizetype s = shown.size() - 1; s >= 0; --s) {
            if (shown[s].toolID != newest.toolID || shown[s].turn != newest.turn) continue;
            // Checkpoint 0, which the engine never issues, marks a step restored from a project.
            if (shown[s].checkpointID != 0) return std::nullopt;
            return u"“"_qs + toolDisplayName(newest.toolID) +
                   u"” was applied before the project was saved; the audio from before it is "
                   u"not kept, so it cannot be undone."_qs;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

QCoro::Task<> AgentRuntime::undo() {
    const uint64_t session = sessionGeneration_;
    qsizetype entry = -1;
    for (qsizetype i = history_.size() - 1; i >= 0; --i)
        if (history_[i].outcome == AgentHistoryEntry::Outcome::committed) {
            entry = i;
            break;
        }
    if (entry < 0) {
        setLastError(u"no committed step to undo"_qs);
        co_return;
    }
    const AgentHistoryEntry undone = history_[entry];
    const QList<StepSummary> shown = publisher_ ? publisher_->history() : QList<StepSummary>{};
    std::optional<StepSummary> summary;
    for (qsizetype i = shown.size() - 1; i >= 0; --i)
        if (shown[i].toolID == undone.toolID && shown[i].turn == undone.turn) {
            summary = shown[i];
            break;
        }
    if (!summary) co_return;
    // Restoring "the session's start" for such a step would give the same audio back and call it
    // undone: nothing is rolled back and the model hears nothing.
    if (const std::optional<QString> refusal = undoRefusal()) {
        setLastError(*refusal);
        co_return;
    }
    std::optional<StepSummary> restorePoint;
    for (qsizetype i = shown.size() - 2; i >= 0; --i)
        if (shown[i].outcome == StepSummary::Outcome::committed) {
            restorePoint = shown[i];
            break;
        }
    // Without an earlier step of the agent, the audio goes back to the session's start, keeping
    // the edits made before it (reopening the source would drop them all). A restore point
    // restored from a saved project (checkpoint 0, which the engine never issues) was the newest
    // step when the project was saved: the audio after it is the audio the session resumed with.
    const bool resumedRestorePoint = restorePoint && restorePoint->checkpointID == 0;
    const int64_t target =
        restorePoint && !resumedRestorePoint ? restorePoint->checkpointID : sessionStartCheckpoint_;
    std::optional<BusyGate::Hold> hold;
    if (application_) {
        Outcome<BusyGate::Hold> taken =
            application_->holdAudioForStep(QString::fromLatin1(kRollbackToolID));
        if (!taken) {
            reportError(agent_state::HostError{u"rollback: "_qs + taken.text()});
            co_return;
        }
        hold.emplace(std::move(taken).value());
    }
    setState(agent_state::RollingBack{target});
    auto restoring = host_->rollback(target);
    auto restored = co_await restoring;
    if (session != sessionGeneration_) co_return;
    if (!restored) {
        reportError(agent_state::HostError{u"rollback: "_qs + engineText(restored.error())});
        co_return;
    }
    if (!restorePoint || resumedRestorePoint) {
        // The engine keeps only its newest checkpoints: the session's start is taken again, so
        // that applying and undoing effects over and over never loses the way back to it.
        auto retaking = host_->takeCheckpoint();
        const Result<int64_t> retaken = co_await retaking;
        if (session != sessionGeneration_) co_return;
        if (retaken) sessionStartCheckpoint_ = *retaken;
    }
    auto measuring = host_->baselineMetrics();
    auto metrics = co_await measuring;
    hold.reset();
    if (session != sessionGeneration_) co_return;
    if (!metrics) {
        reportError(agent_state::HostError{u"rollback: "_qs + engineText(metrics.error())});
        co_return;
    }
    currentMetrics_ = *metrics;
    if (publisher_) {
        publisher_->setCurrentMetrics(*metrics);
        QList<StepSummary> left = publisher_->history();
        if (!left.isEmpty()) left.removeLast();
        publisher_->setHistory(left);
    }
    history_[entry].outcome = AgentHistoryEntry::Outcome::rolledBack;
    lastUserNote_ = u"User undid the previous "_qs + undone.toolID + u"."_qs;
    // The plan stays: the undone step, when it was the plan's last walked one, is pending again,
    // so a failed decision turn leaves the user a plan to walk rather than nothing.
    if (activePlan_ && activePlan_->currentIndex > 0 &&
        activePlan_->steps[activePlan_->currentIndex - 1].toolID == undone.toolID)
        --activePlan_->currentIndex;
    publishPlan();
    setState(agent_state::StepCommitted{*summary});
    persistSession(false);
    auto deciding = decideAfterUserChange();
    co_await deciding;
}

QCoro::Task<> AgentRuntime::decideAfterUserChange() {
    if (!application_ || application_->isProviderConfigured()) {
        ++turnCounter_;
        consecutiveReasks_ = 0;
        setState(agent_state::RequestingPlan{turnCounter_});
        auto deciding = requestDecision();
        co_await deciding;
        co_return;
    }
    // No model to ask: the change stands on its own and the plan, if any, waits.
    if (activePlan_ && activePlan_->currentIndex >= 0 &&
        activePlan_->currentIndex < activePlan_->steps.size())
        setState(agent_state::WaitingUserApproval{turnCounter_, *activePlan_});
    else
        setState(agent_state::Idle{});
}

QCoro::Task<> AgentRuntime::applyManualEffect(QString toolID, QMap<QString, double> params,
                                              QList<FilterCurvePoint> points, int64_t startFrame,
                                              int64_t endFrame) {
    // An effect applied while the opened track is still being measured waits for the session's
    // way back: the start's checkpoint taken after the effect would make its undo restore the
    // effect itself.
    if (sessionStarting_ && publisher_) {
        auto starting = waitUntil(
            publisher_.data(), &AgentStatePublisher::sessionIDChanged,
            [this] { return !sessionStarting_; }, std::chrono::milliseconds(kSessionStartWait));
        const SignalWait waited = co_await starting;
        if (waited == SignalWait::senderGone) co_return; // the window is closing
        if (waited == SignalWait::timedOut) {
            reportError(agent_state::HostError{
                u"manual effect: the opened track is still being measured; try again."_qs});
            co_return;
        }
    }
    const uint64_t session = sessionGeneration_;
    const auto validated = SchemaValidator::validate(toolID, params);
    if (const auto* failure = std::get_if<SchemaValidator::Failure>(&validated)) {
        reportError(agent_state::HostError{u"manual effect: "_qs + failure->description()});
        co_return;
    }
    const auto& ok = std::get<SchemaValidator::Validated>(validated);
    // Its points are checked against the audio as it is now (a paste or a splice since the
    // session started changes the length).
    auto counting = host_->totalFrames();
    totalFrames_ = co_await counting;
    if (session != sessionGeneration_) co_return;
    if (const auto failure = SchemaValidator::checkPoints(ok.toolID, points, audioExtent())) {
        reportError(agent_state::HostError{u"manual effect: "_qs + failure->description()});
        co_return;
    }
    std::optional<BusyGate::Hold> hold;
    if (application_) {
        Outcome<BusyGate::Hold> taken = application_->holdAudioForStep(ok.toolID);
        if (!taken) {
            reportError(agent_state::HostError{u"manual effect: "_qs + taken.text()});
            co_return;
        }
        hold.emplace(std::move(taken).value());
    }
    setState(agent_state::ApplyingTool{turnCounter_, ok.toolID});
    const std::optional<Metrics> before = currentMetrics_;
    auto dispatching = dispatcher_.execute(ok.toolID, ok.params, points, startFrame, endFrame,
                                           applyProgressHandler);
    auto executed = co_await dispatching;
    hold.reset();
    if (session != sessionGeneration_) co_return;
    if (!executed) {
        reportError(agent_state::HostError{u"manual effect: "_qs + describe(executed.error())});
        co_return;
    }
    const ToolExecutionResult& result = executed->result;
    const Metrics pre = before.value_or(result.preMetrics);
    currentMetrics_ = result.postMetrics;
    history_.append({turnCounter_, ok.toolID, ok.params, pre, result.postMetrics,
                     AgentHistoryEntry::Outcome::committed});
    const StepSummary summary{turnCounter_,
                              ok.toolID,
                              ok.params,
                              pre,
                              result.postMetrics,
                              result.checkpointID,
                              StepSummary::Outcome::committed,
                              AgentOrigin::manual};
    if (publisher_) {
        QList<StepSummary> shown = publisher_->history();
        shown.append(summary);
        publisher_->setHistory(shown);
        publisher_->setCurrentMetrics(result.postMetrics);
    }
    setState(agent_state::StepCommitted{summary});
    persistSession(false);
    auto deciding = decideAfterUserChange();
    co_await deciding;
}

} // namespace morrowdale
