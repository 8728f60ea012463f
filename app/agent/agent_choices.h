#pragma once

#include "agent/agent_goal.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace morrowdale {

// What the user chose for the mastering agent: the session's goal, the spending cap, and the
// parameters edited on the pending proposal. The views and the control commands read and set
// them here; each property announces every assignment with its own signal, also when the value
// is unchanged. The application state owns one and hands it to whoever binds to it. GUI thread
// only.
class AgentChoices : public QObject {
    Q_OBJECT

  public:
    explicit AgentChoices(QObject* parent = nullptr);

    const AgentGoal& goal() const { return goal_; }
    double budgetCapUSD() const { return budgetCapUSD_; }
    const QMap<QString, double>& editedParamsForProposal() const { return editedParams_; }
    // The plan step the edited parameters were made on: edits never go out with another step.
    const std::optional<QUuid>& editedParamsStepID() const { return editedParamsStepID_; }
    // The edits made on `stepID`; empty when the stored edits belong to another step.
    QMap<QString, double> editedParamsFor(const QUuid& stepID) const;

    void setGoal(AgentGoal value);
    void setBudgetCapUSD(double value);
    void setEditedParamsForProposal(QMap<QString, double> value);
    // Stores `value` as the edits of the step `stepID` (an empty map forgets them).
    void setEditedParamsForStep(const QUuid& stepID, QMap<QString, double> value);

  signals:
    void goalChanged();
    void budgetCapUSDChanged();
    void editedParamsForProposalChanged();

  private:
    AgentGoal goal_;
    double budgetCapUSD_ = 2.0;
    QMap<QString, double> editedParams_;
    std::optional<QUuid> editedParamsStepID_;
};

} // namespace morrowdale
