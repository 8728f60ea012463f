/*
 * Puts an agent state into words for control clients and for the screen, and tells which states
 * change the audio. The screen label words two states itself and passes the rest to the fixed
 * label.
 */
#include "agent/agent_values.h"

#include "agent/tool_catalogue.h"

namespace morrowdale {

QString agentStateLabel(const AgentState& state) {
    using namespace agent_state;
    // Has one overload per alternative and no catch-all, so a state added to the variant without a
    // label here fails to compile in std::visit.
    struct Label {
        QString operator()(const LoadingAudio&) const { return u"loading"_qs; }
        QString operator()(const RequestingPlan& s) const {
            return u"asking Claude (turn %1)"_qs.arg(s.turn);
        }
        QString operator()(const WaitingUserApproval&) const {
            return u"awaiting your approval"_qs;
        }
        QString operator()(const ApplyingTool& s) const { return u"applying "_qs + s.toolID; }
        QString operator()(const StepCommitted&) const { return u"step committed"_qs; }
        QString operator()(const RollingBack&) const { return u"rolling back"_qs; }
        QString operator()(const Finalized&) const { return u"finalized"_qs; }
        QString operator()(const LLMError&) const { return u"LLM error"_qs; }
        QString operator()(const HostError&) const { return u"host error"_qs; }
        QString operator()(const Idle&) const { return u"idle"_qs; }
        QString operator()(const AnalyzingBaseline&) const { return u"analyzing"_qs; }
    };
    return std::visit(Label{}, state);
}

QString agentStateDisplayLabel(const AgentState& state, const QString& providerName) {
    if (const auto* asking = std::get_if<agent_state::RequestingPlan>(&state))
        return u"asking %1 (turn %2)"_qs.arg(providerName).arg(asking->turn);
    if (const auto* applying = std::get_if<agent_state::ApplyingTool>(&state))
        return u"applying "_qs + toolDisplayName(applying->toolID);
    return agentStateLabel(state);
}

// Nothing enforces completeness here as the visitor above does: a new state that writes audio
// compiles without being listed and would be reported as only reading it.
bool changesAudio(const AgentState& state) {
    return std::holds_alternative<agent_state::ApplyingTool>(state) ||
           std::holds_alternative<agent_state::RollingBack>(state);
}

} // namespace morrowdale
