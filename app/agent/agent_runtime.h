#pragma once

#include "agent/agent_request.h"
#include "agent/agent_values.h"
#include "agent/persisted_plan.h"
#include "agent/tool_dispatcher.h"
#include "base/engine_values.h"
#include "base/flow.h"
#include "base/outcome.h"
#include "base/result.h"
#include "host/busy_gate.h"
#include "llm/llm_provider.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace morrowdale {

class AgentStatePublisher;
class HostBridge;

// What the agent needs of the application around it, besides the engine bridge and the model:
// whether the configured provider can be used and its name for the screen, and a hold on the busy
// gate while a step changes the audio. The application state implements it. GUI thread only.
class AgentHost {
  public:
    virtual ~AgentHost() = default;
    virtual bool isProviderConfigured() const = 0;
    // "Claude API", "Gemini CLI", …: named in the texts that say who is being asked.
    virtual QString providerName() const = 0;
    // Holds the audio for a step of the agent while the returned hold lives; refused, with the
    // user's text, when another operation holds it.
    virtual Outcome<BusyGate::Hold> holdAudioForStep(const QString& toolID) = 0;
};

// The mastering agent's engine: one session per loaded track. It measures the audio, asks the
// model for a Track Overview and for decisions, walks the user through the plan one approved step
// at a time, applies steps through the dispatcher, saves the session record after every step and
// mirrors everything the user sees into the publisher. Its operations are GUI-thread coroutines
// that await the engine and the model; none fails towards its caller: failures end in an error
// state, the error banner or a log line. The runtime lives as long as the application.
class AgentRuntime {
  public:
    using FinalizeExport = FinalizeExportOutcome;
    using FinalizeExportHandler =
        std::function<QCoro::Task<FinalizeExport>(const QMap<QString, double>& parameters)>;
    using ApplyProgressHandler = std::function<void(double progress)>;

    // The agent part of a saved project: handed to `start`, returned by `snapshot`.
    struct Resume {
        QList<AgentHistoryEntry> history;
        std::optional<AgentSetOverviewResponse> overview;
        std::optional<PersistedPlan> plan;
        bool isFresh() const { return history.isEmpty() && !overview && !plan; }
    };

    AgentRuntime(std::shared_ptr<HostBridge> host, std::shared_ptr<LLMProvider> llm,
                 AgentStatePublisher* publisher, AgentHost* application = nullptr);

    // A new session on `sourceURL`: fresh (measures, saves, asks for an overview) or resumed
    // from `resume` (restores the checked plan and waits for the user).
    QCoro::Task<> start(QString sourceURL, AudioInfo audio, AgentGoal goal, double budgetCapUSD,
                        Resume resume = {});
    bool hasPendingStep() const;
    Resume snapshot() const;

    QCoro::Task<> approve(std::optional<QMap<QString, double>> editedParams, int64_t rangeStart,
                          int64_t rangeEnd, bool autoRefresh);
    QCoro::Task<> skip();
    QCoro::Task<> reAnalyze(std::optional<QString> note);
    QCoro::Task<> switchTarget(AgentGoal goal);
    QCoro::Task<> undo();
    // Why the newest committed step cannot be undone, as the user reads it; none when it can be
    // (or when there is no step). A step saved in a project and resumed has no audio from before
    // it: the project keeps only the audio after its steps.
    std::optional<QString> undoRefusal() const;
    // A finalize step whose export failed: Retry exports again with the same settings.
    bool hasFailedFinalize() const { return failedFinalize_.has_value(); }
    QCoro::Task<> retryFinalize();
    // While a model turn is awaited: stop waiting for it. The tool it runs is ended (its whole
    // process group), whatever the turn still brings is dropped, and the column shows the error
    // state with Retry.
    bool isWaitingForModel() const;
    void cancelModelTurn();
    QCoro::Task<> applyManualEffect(QString toolID, QMap<QString, double> params,
                                    QList<FilterCurvePoint> points, int64_t startFrame,
                                    int64_t endFrame);

    FinalizeExportHandler finalizeExportHandler;
    ApplyProgressHandler applyProgressHandler;

    // Read by tests and the control port.
    const AgentState& state() const { return state_; }
    const AgentGoal& goal() const { return goal_; }
    const QList<AgentHistoryEntry>& history() const { return history_; }
    const std::optional<AgentPlan>& activePlan() const { return activePlan_; }
    double budgetUSDSpent() const { return budgetUSDSpent_; }
    double budgetCapUSD() const { return budgetCapUSD_; }
    int64_t turnCounter() const { return turnCounter_; }
    const QUuid& sessionID() const { return sessionID_; }
    const std::optional<QString>& lastUserNote() const { return lastUserNote_; }
    const std::optional<Metrics>& currentMetrics() const { return currentMetrics_; }
    const std::shared_ptr<LLMProvider>& llm() const { return llm_; }

    // Consecutive decision turns the runtime asks again without a usable answer before it stops.
    static constexpr int kMaxConsecutiveReasks = 3;

  private:
    // Session start, baseline, publishing, the record (agent_runtime.cpp).
    QCoro::Task<> runBaseline();
    void setState(AgentState state);
    void publishPlan();
    // A text shows it in the error banner; none clears the banner only when it shows this
    // runtime's own last text.
    void setLastError(std::optional<QString> message);
    void reportError(AgentState state);
    void reportAuthError(const QString& description, std::optional<LLMProviderKind> kind);
    QCoro::Task<std::optional<AgentWaveformDescriptor>> makeWaveformDescriptor();
    // Writes the session record on the record writer; the future is done once the record is on
    // disk, or holds the failure's text. Flows that act on the outcome await it; the others let
    // it run, and the writer keeps the records in the order they were made.
    QFuture<Result<void, Failure>> persistSession(bool finalized);
    QString providerName() const;
    double turnBudget() const;
    QString budgetCapMessage() const;
    void addCost(const LLMTurnResult& result);
    // A failed turn spends too: what its tool reported (a turn stopped by the cap spent it).
    void countFailedTurnCost(const LLMFailure& failure);
    // A turn whose answer is dropped (cancelled, or replaced by a newer one) spent what it
    // reports; counted when `session` is still the current one.
    void countDroppedTurnCost(const LLMTurnOutcome& outcome, uint64_t session);

    // Approval, skip, undo, manual effects (agent_runtime_steps.cpp).
    QCoro::Task<> approveTool(AgentPlan plan, int64_t turn, AgentPlanStep step,
                              std::optional<QMap<QString, double>> edited, int64_t rangeStart,
                              int64_t rangeEnd, bool autoRefresh);
    QCoro::Task<> approveFinalize(AgentPlanStep step, std::optional<QMap<QString, double>> edited);
    QCoro::Task<> finalizeWith(QMap<QString, double> params);

    // The model turns (agent_runtime_turns.cpp).
    QCoro::Task<> requestSetOverview();
    void planFromOverview(const AgentSetOverviewResponse& overview);
    QCoro::Task<> requestDecision();
    QCoro::Task<> handleResponse(LLMTurnResult result);
    QCoro::Task<> adoptPlan(QList<AgentPlanStepDTO> steps, std::optional<QString> reasoning,
                            std::optional<double> confidence);
    QCoro::Task<> continuePlan();
    QCoro::Task<> askAgain();
    void advancePlan();
    QCoro::Task<> advanceAndReplan();
    // After a change the user made (an undo, a manual effect): a fresh decision when a provider
    // is configured, else back to the pending step or to idle without asking anyone.
    QCoro::Task<> decideAfterUserChange();
    // A plan step from a model's step (validated; none with the rejection text for the model and,
    // in `leftOut`, the step and its reason for the user).
    std::optional<AgentPlanStep> stepFromProposal(
        const QString& toolID, const QMap<QString, double>& params,
        std::optional<QString> explanation, std::optional<AgentPlanStepDTO::FrameRange> range,
        std::optional<QList<FilterCurvePoint>> points, std::optional<int64_t> valueScore,
        QString* rejection, LeftOutStep* leftOut = nullptr) const;
    SchemaValidator::AudioExtent audioExtent() const;

    std::shared_ptr<HostBridge> host_;
    ToolDispatcher dispatcher_;
    std::shared_ptr<LLMProvider> llm_;
    QPointer<AgentStatePublisher> publisher_;
    AgentHost* application_;

    AgentState state_ = agent_state::Idle{};
    QUuid sessionID_ = QUuid::createUuid();
    std::optional<LLMSessionID> llmSessionID_;
    AgentGoal goal_;
    std::optional<QString> sourceURL_;
    QList<AgentHistoryEntry> history_;
    int64_t turnCounter_ = 0;
    double budgetUSDSpent_ = 0.0;
    double budgetCapUSD_ = 2.0;
    std::optional<QString> lastUserNote_;
    std::optional<Metrics> currentMetrics_;
    std::optional<AgentPlan> activePlan_;
    double audioSampleRate_ = 0.0;
    int64_t totalFrames_ = 0;

    // The session record's first save, kept for every later save of the session.
    std::optional<QDateTime> createdAt_;
    // The audio as the session found it: undo restores it when no earlier agent step is left.
    int64_t sessionStartCheckpoint_ = 0;
    // True from a session's start until its way back (the checkpoint) and history are in place.
    bool sessionStarting_ = false;
    // The last text this runtime put in the shared error banner.
    std::optional<QString> shownError_;
    // Set before an approval or skip first awaits, so a second press meets a step in flight.
    bool stepInFlight_ = false;
    int consecutiveReasks_ = 0;
    // Why the model's last proposed steps were refused, for the user when the re-asks run out.
    std::optional<QString> lastRefusal_;
    // The settings of a finalize whose export failed, for Retry.
    std::optional<QMap<QString, double>> failedFinalize_;
    bool costUnknownReported_ = false;
    // Every start bumps it: flows of an earlier session stop at their next await.
    uint64_t sessionGeneration_ = 0;
    // Every overview request bumps it: an older overview still awaiting the model is dropped.
    uint64_t overviewGeneration_ = 0;
    // Every cancelled turn bumps it: the turn it stopped waiting for is dropped when it ends.
    uint64_t cancelledTurns_ = 0;
    // One thread writes the records, in order: a record's flush waits on the disk, which on an
    // hour's mix also holds the edit checkpoints, and the window must not wait with it. Last, so
    // that it is destroyed first and finishes the records still queued.
    QThreadPool recordWriter_;
};

// The first complete JSON object in a model's free text (code fences removed), or none.
std::optional<QString> extractJSONObject(const QString& text);
// The reading error as the user is shown it inside "AI response didn't match schema (…)".
QString describeDecodingError(const WireFailure& failure);

} // namespace morrowdale
