#pragma once

#include "core/project_files.h"

#include <functional>

namespace morrowdale {

class AgentChoices;
class AudioDocument;
class AudioRefresh;
class Audition;
class BackgroundAnalysis;
class MixCheckSession;
class PlaybackEngine;
class RunningFlows;
class ViewNavigation;
class WaveEdits;

// What opening audio and projects reach of the other features: the agent's goal,
// and what new audio resets and a project keeps (the view, the edit history, the flags). GUI
// thread only.
class AppOpeningHost final : public ProjectFilesHost {
  public:
    struct Parts {
        AudioDocument& document;
        Audition& audition;
        AgentChoices& choices;
        ViewNavigation& view;
        WaveEdits& edits;
        PlaybackEngine& playback;
        MixCheckSession& mixCheck;
        BackgroundAnalysis& analysis;
        AudioRefresh& refresh;
        RunningFlows& flows;
        // The provider setting as it stands now.
        std::function<bool()> readProviderConfigured;
        // Forgets what belonged to the previous audio.
        std::function<void()> resetForNewAudio;
    };

    explicit AppOpeningHost(Parts parts) : parts_(std::move(parts)) {}

    bool isSplicingRepair() const override;
    std::shared_ptr<void> runningFlowToken() override;
    AgentGoal agentGoal() const override;
    double agentBudgetUSD() const override;
    bool isProviderConfigured() const override;
    void resetForNewAudio() override;
    void resetViewForNewAudio(int64_t totalFrames) override;
    void startEditHistoryAfresh() override;
    QCoro::Task<> startBackgroundTasks(uint64_t session, int64_t sampleRate) override;

    void setAgentGoal(AgentGoal goal) override;
    ProjectView workingView() const override;
    double canvasWidth() const override;
    void showProjectView(const ProjectView& view) override;
    void noteEditsSaved() override;
    ProjectFlags mixCheckFlags() const override;
    void restoreMixCheckFlags(QList<MixIssue> flags, int64_t revision) override;

  private:
    Parts parts_;
};

} // namespace morrowdale
