/*
 * Keeps the edits of the pending proposal together with the plan step they belong to, next to the
 * goal and the spending cap.
 */
#include "agent/agent_choices.h"

#include "base/published_setter.h"

namespace morrowdale {

AgentChoices::AgentChoices(QObject* parent) : QObject(parent) {}

MORROWDALE_PUBLISHED_SETTER(AgentChoices, setGoal, goal_, goalChanged)
MORROWDALE_PUBLISHED_SETTER(AgentChoices, setBudgetCapUSD, budgetCapUSD_, budgetCapUSDChanged)
MORROWDALE_PUBLISHED_SETTER(AgentChoices, setEditedParamsForProposal, editedParams_,
                            editedParamsForProposalChanged)

QMap<QString, double> AgentChoices::editedParamsFor(const QUuid& stepID) const {
    return editedParamsStepID_ == stepID ? editedParams_ : QMap<QString, double>{};
}

void AgentChoices::setEditedParamsForStep(const QUuid& stepID, QMap<QString, double> value) {
    // Runs before the map is moved from and before the change signal goes out, so a directly
    // connected slot finds id and map matching.
    editedParamsStepID_ = value.isEmpty() ? std::nullopt : std::optional<QUuid>(stepID);
    setEditedParamsForProposal(std::move(value));
}

} // namespace morrowdale
