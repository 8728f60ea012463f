/*
 * Defines the publisher's setters from one macro, so that each ties a stored member to the signal
 * announcing it.
 */
#include "agent/agent_state_publisher.h"

#include "base/published_setter.h"

#include <utility>

namespace morrowdale {

AgentStatePublisher::AgentStatePublisher(QObject* parent) : QObject(parent) {}

// Fixes the class name, leaving only the setter, member and signal to vary; it is undefined after
// the list to keep the name local.
#define MORROWDALE_PUBLISH(setter, member, signal)                                                 \
    MORROWDALE_PUBLISHED_SETTER(AgentStatePublisher, setter, member, signal)

// A new property needs a line here as well as its field, getter, setter declaration and signal in
// the class.
MORROWDALE_PUBLISH(setState, state_, stateChanged)
MORROWDALE_PUBLISH(setHistory, history_, historyChanged)
MORROWDALE_PUBLISH(setCurrentMetrics, currentMetrics_, currentMetricsChanged)
MORROWDALE_PUBLISH(setSessionID, sessionID_, sessionIDChanged)
MORROWDALE_PUBLISH(setBudgetSpentUSD, budgetSpentUSD_, budgetSpentUSDChanged)
MORROWDALE_PUBLISH(setLastError, lastError_, lastErrorChanged)
MORROWDALE_PUBLISH(setLastAuthError, lastAuthError_, lastAuthErrorChanged)
MORROWDALE_PUBLISH(setCurrentPlan, currentPlan_, currentPlanChanged)
MORROWDALE_PUBLISH(setSetOverview, setOverview_, setOverviewChanged)
MORROWDALE_PUBLISH(setSetOverviewLoading, setOverviewLoading_, setOverviewLoadingChanged)
MORROWDALE_PUBLISH(setToast, toast_, toastChanged)
MORROWDALE_PUBLISH(setToastIsSuccess, toastIsSuccess_, toastIsSuccessChanged)

#undef MORROWDALE_PUBLISH

} // namespace morrowdale
