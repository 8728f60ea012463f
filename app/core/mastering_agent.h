#pragma once

#include "agent/agent_controls.h"
#include "base/flow.h"

#include <functional>

namespace morrowdale {

class AgentChoices;
class AgentRuntime;
class AgentStatePublisher;
class AudioDocument;
class AudioChanges;
class Audition;
class NoticeSink;
class ProviderSettingsReactions;
class RunningFlows;
class ViewNavigation;
class WaveEdits;

// The mastering agent as the application drives it: the panel's operations (each starts the
// agent's work and, once the engine's audio has changed, brings the length, the overview and the
// player back in line with it), the panel's switches (the automatic refresh after apply is kept
// in the settings), the goal handed on to the agent, the agent's state shown on the busy gate,
// and the answers to changed provider settings. GUI thread only.
class MasteringAgent final : public AgentControls {
    Q_OBJECT

  public:
    struct Parts {
        AgentRuntime& runtime;
        AgentStatePublisher& publisher;
        AgentChoices& choices;
        AudioDocument& document;
        ViewNavigation& view;
        WaveEdits& edits;
        Audition& audition;
        AudioChanges& changes;
        NoticeSink& notices;
        RunningFlows& flows;
        // The provider setting as it stands now.
        std::function<bool()> readProviderConfigured;
        // Automation asks for the refresh after apply whatever the settings say.
        bool forceAutoRefresh = false;
    };

    explicit MasteringAgent(Parts parts, QObject* parent = nullptr);

    void approveStep(std::optional<QMap<QString, double>> edited = std::nullopt) override;
    void skipStep() override;
    void reAnalyze(std::optional<QString> note = std::nullopt) override;
    void retryLastAgentAction() override;
    void undoAgentStep() override;
    void
    applyManualEffect(QString toolID, QMap<QString, double> params,
                      QList<FilterCurvePoint> points = {},
                      std::optional<std::pair<int64_t, int64_t>> range = std::nullopt) override;
    std::optional<std::pair<QList<float>, QList<float>>>
    planStepPreviewPeaks(const AgentPlanStep& step, int bins) const override;

    // The agent's tool progress, shown on the busy card.
    void updateApplyProgress(double progress);

  private:
    void installSubscriptions();
    void goalDidChange(const AgentGoal& goal);
    void syncBusyStateWithAgent();
    // True, with the toast "<action> is locked while the agent is working", while a step applies
    // or rolls back or a repair is being spliced in.
    bool isLockedByAgent(const QString& action);
    // Awaits a manual effect; once it applied, drops the wave edits' undo entries and refreshes
    // the length, the overview and the player.
    QCoro::Task<> applyManualEffectThenRefresh(QCoro::Task<> applying);
    bool pendingStepOnlyExports() const;
    void launchApproval(bool exportsOnly, QCoro::Task<> approving);

    Parts parts_;
    ProviderSettingsReactions* providerReactions_ = nullptr; // child
};

} // namespace morrowdale
