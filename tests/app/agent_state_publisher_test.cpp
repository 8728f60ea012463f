// The agent's mirror for the views: its start values, a signal on every assignment (equal or
// not), and the state labels the panel header and the control port show.
#include "agent/agent_state_publisher.h"
#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <functional>

using namespace morrowdale;

// A fresh publisher is read before any setter has run, so these values come from its construction
// alone. For the optional properties, EXPECT_FALSE asks only whether a value is held.
TEST(AgentStatePublisher, StartsIdleWithNothingSet) {
    AgentStatePublisher p;
    EXPECT_EQ(p.state(), AgentState{agent_state::Idle{}});
    EXPECT_TRUE(p.history().isEmpty());
    EXPECT_FALSE(p.currentMetrics());
    EXPECT_FALSE(p.sessionID());
    EXPECT_EQ(p.budgetSpentUSD(), 0.0);
    EXPECT_FALSE(p.lastError());
    EXPECT_FALSE(p.lastAuthError());
    EXPECT_FALSE(p.currentPlan());
    EXPECT_FALSE(p.setOverview());
    EXPECT_FALSE(p.setOverviewLoading());
    EXPECT_FALSE(p.toast());
    EXPECT_FALSE(p.toastIsSuccess());
}

// Most cases assign the start value again, so a setter that compared first would emit nothing and
// count 0. The error and toast cases assign new text twice, where such a setter would count 1
// instead of 2.
TEST(AgentStatePublisher, EveryAssignmentNotifiesEvenWhenEqual) {
    AgentStatePublisher p;
    // Each signal takes no arguments, so one member pointer type fits them all and a single loop
    // can connect to any property.
    struct Case {
        const char* property;
        void (AgentStatePublisher::*signal)();
        std::function<void()> assign;
    };
    const std::vector<Case> cases = {
        {"state", &AgentStatePublisher::stateChanged, [&] { p.setState(agent_state::Idle{}); }},
        {"history", &AgentStatePublisher::historyChanged, [&] { p.setHistory({}); }},
        {"currentMetrics", &AgentStatePublisher::currentMetricsChanged,
         [&] { p.setCurrentMetrics(std::nullopt); }},
        {"sessionID", &AgentStatePublisher::sessionIDChanged,
         [&] { p.setSessionID(std::nullopt); }},
        {"budgetSpentUSD", &AgentStatePublisher::budgetSpentUSDChanged,
         [&] { p.setBudgetSpentUSD(0.0); }},
        {"lastError", &AgentStatePublisher::lastErrorChanged,
         [&] { p.setLastError(u"export: no audio loaded"_qs); }},
        {"lastAuthError", &AgentStatePublisher::lastAuthErrorChanged,
         [&] { p.setLastAuthError(std::nullopt); }},
        {"currentPlan", &AgentStatePublisher::currentPlanChanged,
         [&] { p.setCurrentPlan(std::nullopt); }},
        {"setOverview", &AgentStatePublisher::setOverviewChanged,
         [&] { p.setSetOverview(std::nullopt); }},
        {"setOverviewLoading", &AgentStatePublisher::setOverviewLoadingChanged,
         [&] { p.setSetOverviewLoading(false); }},
        {"toast", &AgentStatePublisher::toastChanged, [&] { p.setToast(u"Saved"_qs); }},
        {"toastIsSuccess", &AgentStatePublisher::toastIsSuccessChanged,
         [&] { p.setToastIsSuccess(false); }},
    };
    for (const auto& c : cases) {
        // The lambda runs directly inside the setter, so the count is final when assign() returns
        // and no event loop is needed. The connection must be cut before the round ends, because
        // it refers to this local count.
        int count = 0;
        auto connection = QObject::connect(&p, c.signal, [&] { ++count; });
        c.assign();
        c.assign();
        QObject::disconnect(connection);
        EXPECT_EQ(count, 2) << c.property;
    }
    // Two of the values are read back after the loop: the setters store as well as signal, and
    // assigning the later properties leaves them alone.
    EXPECT_EQ(p.lastError(), u"export: no audio loaded"_qs);
    EXPECT_EQ(p.toast(), u"Saved"_qs);
}

TEST(AgentState, LabelsAndEquality) {
    using namespace agent_state;
    struct Case {
        AgentState state;
        const char* label;
    };
    // Only some payloads reach the label. The turn 3 and the tool name are shown, while the audio
    // path, the error texts and the 7 of RollingBack are not.
    const std::vector<Case> cases = {
        {LoadingAudio{u"/tmp/a.wav"_qs}, "loading"},
        {RequestingPlan{3}, "asking Claude (turn 3)"},
        {WaitingUserApproval{1, {}}, "awaiting your approval"},
        {ApplyingTool{2, u"trim_gain"_qs}, "applying trim_gain"},
        {StepCommitted{}, "step committed"},
        {RollingBack{7}, "rolling back"},
        {Finalized{}, "finalized"},
        {LLMError{u"x"_qs}, "LLM error"},
        {HostError{u"x"_qs}, "host error"},
        {Idle{}, "idle"},
        {AnalyzingBaseline{}, "analyzing"},
    };
    for (const auto& c : cases) EXPECT_EQ(agentStateLabel(c.state), QString::fromUtf8(c.label));
    // Equality covers the payload as well as the kind of state, so two states of one kind still
    // differ when their contents do.
    EXPECT_NE(AgentState{Finalized{}}, AgentState{Finalized{u"/x.wav"_qs}});
    EXPECT_NE(AgentState{RequestingPlan{1}}, AgentState{RequestingPlan{2}});
}
