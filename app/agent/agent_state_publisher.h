#pragma once

#include "agent/agent_values.h"
#include "base/engine_values.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace morrowdale {

// The user interface's mirror of the mastering agent. The agent runs on its own executor and
// cannot be read from the views; every change they must show is copied here, on the GUI thread,
// and each property announces every assignment with its own signal — also when the new value
// equals the old one, so a repeated error banner or toast is shown again. The publisher holds
// values only: it never changes a value by itself and has no operations. One exists per process,
// made by the application state before the agent and shared with it and with the main window.
// GUI thread only.
class AgentStatePublisher : public QObject {
    Q_OBJECT

  public:
    explicit AgentStatePublisher(QObject* parent = nullptr);

    const AgentState& state() const { return state_; }
    const QList<StepSummary>& history() const { return history_; }
    const std::optional<Metrics>& currentMetrics() const { return currentMetrics_; }
    const std::optional<QUuid>& sessionID() const { return sessionID_; }
    double budgetSpentUSD() const { return budgetSpentUSD_; }
    const std::optional<QString>& lastError() const { return lastError_; }
    const std::optional<LLMProviderKind>& lastAuthError() const { return lastAuthError_; }
    const std::optional<AgentPlan>& currentPlan() const { return currentPlan_; }
    const std::optional<AgentSetOverviewResponse>& setOverview() const { return setOverview_; }
    bool setOverviewLoading() const { return setOverviewLoading_; }
    const std::optional<QString>& toast() const { return toast_; }
    bool toastIsSuccess() const { return toastIsSuccess_; }

    void setState(AgentState value);
    void setHistory(QList<StepSummary> value);
    void setCurrentMetrics(std::optional<Metrics> value);
    void setSessionID(std::optional<QUuid> value);
    void setBudgetSpentUSD(double value);
    void setLastError(std::optional<QString> value);
    void setLastAuthError(std::optional<LLMProviderKind> value);
    void setCurrentPlan(std::optional<AgentPlan> value);
    void setSetOverview(std::optional<AgentSetOverviewResponse> value);
    void setSetOverviewLoading(bool value);
    void setToast(std::optional<QString> value);
    void setToastIsSuccess(bool value);

  signals:
    void stateChanged();
    void historyChanged();
    void currentMetricsChanged();
    void sessionIDChanged();
    void budgetSpentUSDChanged();
    void lastErrorChanged();
    void lastAuthErrorChanged();
    void currentPlanChanged();
    void setOverviewChanged();
    void setOverviewLoadingChanged();
    void toastChanged();
    void toastIsSuccessChanged();

  private:
    AgentState state_ = agent_state::Idle{};
    QList<StepSummary> history_;
    std::optional<Metrics> currentMetrics_;
    std::optional<QUuid> sessionID_;
    double budgetSpentUSD_ = 0.0;
    std::optional<QString> lastError_;
    std::optional<LLMProviderKind> lastAuthError_;
    std::optional<AgentPlan> currentPlan_;
    std::optional<AgentSetOverviewResponse> setOverview_;
    bool setOverviewLoading_ = false;
    std::optional<QString> toast_;
    bool toastIsSuccess_ = false;
};

} // namespace morrowdale
