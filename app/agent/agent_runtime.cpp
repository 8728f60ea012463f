/*
 * Runs the life of an agent session: it starts or resumes one, measures the track, keeps the state
 * and the plan, counts the money spent and saves the session record. The methods are coroutines or
 * short helpers around shared members, and most changes are mirrored to the publisher for the
 * window. Since a new session can begin while a coroutine waits on the host, start and runBaseline
 * remember sessionGeneration_ and stop after a wait if it has moved on. A fresh session goes
 * through measuring, saving and the overview request, while a resumed one restores its history and
 * plan and only measures.
 */
#include "agent/agent_runtime.h"

#include "agent/agent_state_publisher.h"
#include "agent/persisted_session.h"
#include "base/app_logger.h"
#include "base/flow.h"
#include "base/off_thread.h"
#include "base/telemetry.h"
#include "host/host_bridge.h"
#include "llm/json_text.h"

#include <QElapsedTimer>

#include <cmath>

namespace morrowdale {

namespace {

constexpr int64_t kWaveformBuckets = 64;
// Stands in for a sample rate that is zero or negative, both in the waveform descriptor and in
// audioExtent.
constexpr double kUnknownSampleRate = 48000.0;
constexpr double kMinimumTurnBudgetUSD = 0.05;

double secondsSince(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e9;
}

// Rounded to three decimals (half away from zero) and held to [-1, 1].
double preparedPeak(float value) {
    return std::clamp(std::round(double(value) * 1000.0) / 1000.0, -1.0, 1.0);
}

// Keeps the order of the history and leaves out rolled-back and skipped steps, so the published
// list can be shorter than history_.
QList<StepSummary> committedSummaries(const QList<AgentHistoryEntry>& history) {
    QList<StepSummary> out;
    for (const AgentHistoryEntry& e : history)
        if (e.outcome == AgentHistoryEntry::Outcome::committed)
            out.append({e.turn, e.toolID, e.approvedParams, e.preMetrics, e.postMetrics, 0,
                        StepSummary::Outcome::committed, AgentOrigin::llm});
    return out;
}

} // namespace

// The publisher and the application may be null, and the methods here test them before use. The
// host is used without a test, so it must be set.
AgentRuntime::AgentRuntime(std::shared_ptr<HostBridge> host, std::shared_ptr<LLMProvider> llm,
                           AgentStatePublisher* publisher, AgentHost* application)
    : host_(host), dispatcher_(host), llm_(std::move(llm)), publisher_(publisher),
      application_(application) {
    // One thread means that two records queued by persistSession cannot be written at the same
    // time.
    recordWriter_.setMaxThreadCount(1);
}

QCoro::Task<> AgentRuntime::start(QString sourceURL, AudioInfo audio, AgentGoal goal,
                                  double budgetCapUSD, Resume resume) {
    // This number marks the session this call belongs to. The checks after the waits compare it
    // with the member, so an overtaken start leaves without writing its results over the newer
    // session's.
    const uint64_t session = ++sessionGeneration_;
    sessionStarting_ = true;
    sourceURL_ = sourceURL;
    goal_ = goal;
    budgetCapUSD_ = budgetCapUSD;
    sessionID_ = QUuid::createUuid();
    // Cleared so that the first persistSession of this session stamps a new creation time.
    createdAt_.reset();
    history_ = resume.history;
    // A saved plan decides the turn, then the last history entry, then 0. With a plan saved at
    // turn 4 and a history ending at turn 3 the counter starts at 4; without the plan it starts at
    // 3.
    turnCounter_ = resume.plan ? resume.plan->turn : !history_.isEmpty() ? history_.last().turn : 0;
    budgetUSDSpent_ = 0.0;
    llmSessionID_.reset();
    consecutiveReasks_ = 0;
    lastRefusal_.reset();
    costUnknownReported_ = false;
    stepInFlight_ = false;
    audioSampleRate_ = double(audio.sampleRate);

    auto frames = host_->totalFrames();
    // Needed before a plan is restored below, because audioExtent hands this length and the sample
    // rate to fromPersisted.
    totalFrames_ = co_await frames;
    // The metrics first (the window shows them as they come, and the baseline reads them from
    // the engine's cache): the checkpoint copies the whole audio, and beside the reading it would
    // take the cores and the memory bandwidth the user is waiting on. A failure is the
    // baseline's to report.
    auto measuringFirst = host_->baselineMetrics();
    co_await measuringFirst;
    if (session != sessionGeneration_) co_return;
    // Undo goes back here when no earlier step of the agent is left, keeping every edit made
    // before the session started.
    // Without one (0) an undo with no earlier step fails with the engine's reason.
    auto checkpoint = host_->takeCheckpoint();
    const Result<int64_t> taken = co_await checkpoint;
    if (session != sessionGeneration_) co_return;
    sessionStartCheckpoint_ = taken ? *taken : 0;

    activePlan_.reset();
    if (resume.plan) {
        RestoredPlan restored = fromPersisted(*resume.plan, audioExtent());
        for (const QString& note : restored.notes) AppLogger::agent.info(note);
        if (!restored.notes.isEmpty())
            lastUserNote_ = u"Some saved plan steps could not be restored: "_qs +
                            restored.notes.join(u"; "_qs) + u"."_qs;
        activePlan_ = std::move(restored.plan);
    }

    if (publisher_) {
        // Each value is compared first, so a list or overview that the publisher already holds is
        // not set again.
        const QList<StepSummary> summaries = committedSummaries(history_);
        if (publisher_->history() != summaries) publisher_->setHistory(summaries);
        if (publisher_->setOverview() != resume.overview)
            publisher_->setSetOverview(resume.overview);
        if (publisher_->setOverviewLoading()) publisher_->setSetOverviewLoading(false);
        publisher_->setBudgetSpentUSD(0.0);
    }
    publishPlan();
    // Cleared only once the history, plan and checkpoint are in place. An overtaken start returns
    // before this line, so it cannot clear the flag on behalf of the newer session.
    sessionStarting_ = false;
    if (publisher_) publisher_->setSessionID(sessionID_);

    if (resume.isFresh()) {
        auto baseline = runBaseline();
        co_await baseline;
        co_return;
    }
    // A plan with steps left goes back to waiting for approval. With three steps and currentIndex
    // 3 all are done, so the session becomes idle instead.
    if (activePlan_ && activePlan_->currentIndex < activePlan_->steps.size())
        setState(agent_state::WaitingUserApproval{turnCounter_, *activePlan_});
    else
        setState(agent_state::Idle{});
    auto measuring = host_->baselineMetrics();
    auto metrics = co_await measuring;
    if (session != sessionGeneration_) co_return;
    // Unlike in runBaseline, a failure here is only logged: the state set above stays, so a
    // restored plan still waits for its approval.
    if (!metrics) {
        AppLogger::agent.error(u"resumed baseline metrics: "_qs +
                               QString::fromStdString(metrics.error().message));
        co_return;
    }
    if (publisher_) publisher_->setCurrentMetrics(*metrics);
    currentMetrics_ = *metrics;
}

// The order matters: the metrics are published and the record saved before the model is asked, so
// a measuring or saving failure ends the run before the overview request is made. Without a
// configured provider the session goes idle with its metrics shown and its record saved.
QCoro::Task<> AgentRuntime::runBaseline() {
    const uint64_t session = sessionGeneration_;
    setState(agent_state::AnalyzingBaseline{});
    QElapsedTimer timer;
    timer.start();
    auto measuring = host_->baselineMetrics();
    auto metrics = co_await measuring;
    if (session != sessionGeneration_) co_return;
    if (!metrics) {
        reportError(agent_state::HostError{QString::fromStdString(metrics.error().message)});
        co_return;
    }
    AppLogger::agent.info(QString::asprintf("baselineMetrics %.2fs LUFS=%.2f peak=%.2f",
                                            secondsSince(timer), metrics->lufsIntegrated,
                                            metrics->peakDbfs));
    currentMetrics_ = *metrics;
    if (publisher_) publisher_->setCurrentMetrics(*metrics);
    auto saving = persistSession(false);
    const Result<void, Failure> saved = co_await saving;
    if (session != sessionGeneration_) co_return;
    if (!saved) {
        reportError(agent_state::HostError{saved.error().text});
        co_return;
    }
    if (application_ && !application_->isProviderConfigured()) {
        setState(agent_state::Idle{});
        co_return;
    }
    // Restarted so that the time logged below covers the overview alone and not the measuring and
    // saving.
    timer.restart();
    auto overview = requestSetOverview();
    co_await overview;
    AppLogger::agent.info(
        QString::asprintf("%s overview %.2fs", qPrintable(providerName()), secondsSince(timer)));
}

// True only while the state is waiting for approval and the index points at a real step: with
// three steps, index 2 counts and index 3 does not.
bool AgentRuntime::hasPendingStep() const {
    const auto* waiting = std::get_if<agent_state::WaitingUserApproval>(&state_);
    return waiting && waiting->plan.currentIndex >= 0 &&
           waiting->plan.currentIndex < waiting->plan.steps.size();
}

// Gathers what start needs to resume. The overview is read back from the publisher, so without one
// it stays empty. The plan is stored with the turn counter, which start later takes its own
// counter from.
AgentRuntime::Resume AgentRuntime::snapshot() const {
    Resume out;
    out.history = history_;
    if (publisher_) out.overview = publisher_->setOverview();
    if (activePlan_) out.plan = toPersisted(*activePlan_, turnCounter_);
    return out;
}

// The member is set before the publisher is told, so anything that reacts to the publisher and
// asks hasPendingStep gets an answer for the new state.
void AgentRuntime::setState(AgentState state) {
    state_ = state;
    if (publisher_) publisher_->setState(std::move(state));
}

void AgentRuntime::publishPlan() {
    if (publisher_) publisher_->setCurrentPlan(activePlan_);
}

void AgentRuntime::setLastError(std::optional<QString> message) {
    if (!message) {
        // The banner is shared: an open's or an export's failure stays until its owner clears it.
        if (publisher_ && publisher_->lastError() == shownError_)
            publisher_->setLastError(std::nullopt);
        shownError_.reset();
        return;
    }
    // Remembered so that a later clearing can tell this message from one that another owner has
    // put in the banner since.
    shownError_ = message;
    if (publisher_) publisher_->setLastError(std::move(message));
}

// Takes the message and the telemetry domain from the state before the state is moved away. A
// state that is neither a host nor a model error is reported with the general text and domain. The
// last sign-in error is cleared, so the banner is not tied to a provider from an earlier failure.
void AgentRuntime::reportError(AgentState state) {
    QString message = u"agent error"_qs;
    QString domain = u"agent.unknown"_qs;
    if (const auto* h = std::get_if<agent_state::HostError>(&state)) {
        message = h->message;
        domain = u"agent.host"_qs;
    }
    if (const auto* l = std::get_if<agent_state::LLMError>(&state)) {
        message = l->message;
        domain = u"agent.llm"_qs;
    }
    Telemetry::recordError(Telemetry::ErrorValue{domain, 0, message}, domain);
    setState(std::move(state));
    AppLogger::agent.error(message);
    setLastError(message);
    if (publisher_) publisher_->setLastAuthError(std::nullopt);
}

// The counterpart of reportError for sign-in failures: it publishes which provider is concerned
// and removes the toast, and it records no telemetry.
void AgentRuntime::reportAuthError(const QString& description,
                                   std::optional<LLMProviderKind> kind) {
    setState(agent_state::LLMError{description});
    AppLogger::agent.error(description);
    setLastError(description);
    if (publisher_) {
        publisher_->setLastAuthError(kind);
        publisher_->setToast(std::nullopt);
    }
}

// Gives no descriptor when the track is empty or the peaks cannot be had, so the waveform is
// simply left out of a request.
QCoro::Task<std::optional<AgentWaveformDescriptor>> AgentRuntime::makeWaveformDescriptor() {
    auto counting = host_->totalFrames();
    const int64_t total = co_await counting;
    if (total <= 0) co_return std::nullopt;
    totalFrames_ = total;
    auto asking = host_->waveformPeaks(kWaveformBuckets);
    auto peaks = co_await asking;
    if (!peaks || peaks->samples.size() < 2) co_return std::nullopt;
    AgentWaveformDescriptor d;
    d.sampleRate = audioSampleRate_ > 0 ? audioSampleRate_ : kUnknownSampleRate;
    d.totalFrames = total;
    // The samples come as pairs, lowest then highest, so 128 values make 64 buckets. The count is
    // taken from what arrived and not from what was asked for, which keeps it equal to the length
    // of both lists; an odd last value is ignored.
    d.bucketCount = peaks->samples.size() / 2;
    for (qsizetype i = 0; i + 1 < peaks->samples.size(); i += 2) {
        d.peakMin.append(preparedPeak(peaks->samples[i]));
        d.peakMax.append(preparedPeak(peaks->samples[i + 1]));
    }
    co_return d;
}

// Without a source there is nothing to save, and that counts as success. The record is filled
// here, on the caller's side, and moved into the task, so later changes to the session do not
// reach a save already queued.
QFuture<Result<void, Failure>> AgentRuntime::persistSession(bool finalized) {
    if (!sourceURL_) return QtFuture::makeReadyFuture(Result<void, Failure>());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (!createdAt_) createdAt_ = now;
    PersistedSession record;
    record.sessionID = sessionID_;
    if (llmSessionID_) record.llmSessionID = llmSessionID_->rawValue;
    record.sourceURL = *sourceURL_;
    record.goal = goal_;
    record.turns = historyJSON(history_);
    record.budgetUSDSpent = budgetUSDSpent_;
    record.createdAt = *createdAt_;
    record.updatedAt = now;
    record.finalized = finalized;
    return runOn(recordWriter_, [record = std::move(record)]() -> Result<void, Failure> {
        const auto saved = PersistedSession::save(record);
        // An empty failure text is replaced, since runBaseline shows this text to the user as the
        // error.
        if (!saved && saved.error().text.isEmpty())
            return Failure{u"The session record could not be written."_qs};
        return saved;
    });
}

QString AgentRuntime::providerName() const {
    return application_ ? application_->providerName() : u"the model"_qs;
}

// What is left of the cap, but at least 0.05: with a cap of 1.00 and 0.98 spent, the turn gets
// 0.05 and not 0.02. The floor also applies once the cap is passed, so this value alone does not
// stop further turns.
double AgentRuntime::turnBudget() const {
    return std::max(budgetCapUSD_ - budgetUSDSpent_, kMinimumTurnBudgetUSD);
}

QString AgentRuntime::budgetCapMessage() const {
    return u"Budget cap reached ($"_qs + jsontext::shortestDouble(budgetCapUSD_) + u")."_qs;
}

void AgentRuntime::addCost(const LLMTurnResult& result) {
    if (!result.costUSD) {
        // Dated model ids and the command-line tools report no price: the cap cannot stop
        // such turns, so say so once per session.
        AppLogger::agent.info(
            u"turn %1: cost unknown, not counted against the budget"_qs.arg(turnCounter_));
        // The flag is set only when there is a publisher to show the notice, and start resets it
        // for the next session.
        if (!costUnknownReported_ && publisher_) {
            costUnknownReported_ = true;
            publisher_->setToastIsSuccess(false);
            publisher_->setToast(providerName() +
                                 u" reports no cost for its turns: the budget cap cannot limit "
                                 u"them."_qs);
        }
    }
    // A turn with no known cost adds 0, so the published total can be lower than what was really
    // spent.
    budgetUSDSpent_ += result.costUSD.value_or(0.0);
    if (publisher_) publisher_->setBudgetSpentUSD(budgetUSDSpent_);
}

// Wraps the amount in a turn result so that it takes the same path as a normal turn. Returning
// early on an unknown amount keeps a failed turn from raising the notice about missing prices.
void AgentRuntime::countFailedTurnCost(const LLMFailure& failure) {
    const std::optional<double> spent = failure.spentUSD();
    if (!spent) return;
    LLMTurnResult counted;
    counted.costUSD = spent;
    addCost(counted);
}

void AgentRuntime::countDroppedTurnCost(const LLMTurnOutcome& outcome, uint64_t session) {
    // Money spent in this session counts against its budget even when the user stopped
    // waiting for the answer; a reply of a session the user has left belongs to none.
    if (session != sessionGeneration_) return;
    // Both an answer and a failure can carry a price. An unknown one is passed over silently,
    // without the notice that addCost gives.
    const std::optional<double> spent = outcome ? outcome->costUSD : outcome.error().spentUSD();
    if (!spent) return;
    budgetUSDSpent_ += *spent;
    if (publisher_) publisher_->setBudgetSpentUSD(budgetUSDSpent_);
}

// The extent against which start restores a saved plan. It uses the length last read from the
// host, so totalFrames_ has to be filled first.
SchemaValidator::AudioExtent AgentRuntime::audioExtent() const {
    return {audioSampleRate_ > 0 ? int64_t(audioSampleRate_) : int64_t(kUnknownSampleRate),
            totalFrames_};
}

} // namespace morrowdale
