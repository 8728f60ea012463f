#pragma once

#include "core/app_environment.h"
#include "core/project_files.h"

namespace morrowdale {

// The application state as opening audio and projects reach it: the messages, the agent's goal,
// and what new audio resets and a project keeps (the view, the edit history, the flags). GUI
// thread only.
class AppEnvironment::OpeningHost final : public ProjectFilesHost {
  public:
    explicit OpeningHost(AppEnvironment& env) : env_(env) {}

    bool isSplicingRepair() const override;
    void showToast(const QString& message, bool success, double seconds) override;
    void showError(const QString& prefix, const QString& message) override;
    void clearError() override;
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
    AppEnvironment& env_;
};

} // namespace morrowdale
