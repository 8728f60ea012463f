/*
 * Turns the agent's goal targets into text and back, and its states into short labels. Both target
 * functions search one table, so a name written by one is read by the other; the labels go one way
 * only.
 */
#include "core/agent_values.h"

#include <array>

namespace morrowdale {

namespace {
// The size is fixed at 4: raising it without adding a row would leave a null name for the searches
// to read.
constexpr std::array<std::pair<AgentGoal::Target, const char*>, 4> kTargets{{
    {AgentGoal::Target::broadcast, "broadcast"},
    {AgentGoal::Target::club, "club"},
    {AgentGoal::Target::streaming, "streaming"},
    {AgentGoal::Target::custom, "custom"},
}};
} // namespace

QString targetText(AgentGoal::Target target) {
    for (const auto& [t, text] : kTargets)
        if (t == target) return QString::fromLatin1(text);
    // A target without a row gives a null string.
    return {};
}

// The match is exact and case-sensitive: "club" is found, "Club" gives nullopt.
std::optional<AgentGoal::Target> targetFromText(const QString& text) {
    for (const auto& [t, name] : kTargets)
        if (text == QLatin1String(name)) return t;
    return std::nullopt;
}

QString agentStateLabel(const AgentState& state) {
    using namespace agent_state;
    // `std::visit` needs an overload for every state, so a new state does not compile until it has
    // a label here.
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

} // namespace morrowdale
