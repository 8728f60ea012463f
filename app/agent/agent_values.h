#pragma once

#include "agent/agent_goal.h"
#include "agent/agent_reply.h"
#include "base/engine_values.h"
#include "llm/llm_provider_kind.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

namespace morrowdale {

// The mastering agent's values as far as the application state reads and writes them: the goal,
// the agent's state, its plan and its history. The agent layer grows these into its full model
// (wire formats, persistence); the fields and cases here are already the final ones.

struct AgentPlanStep {
    enum class Kind { applyTool, finalize, rollback };

    QUuid id = QUuid::createUuid();
    Kind kind = Kind::applyTool;
    QString toolID;
    QMap<QString, double> params;
    std::optional<QString> userFacingExplanation;
    QList<QString> adjustments;
    std::optional<std::pair<int64_t, int64_t>> targetRange; // closed, lower ≤ upper
    QList<FilterCurvePoint> points;
    std::optional<int64_t> valueScore;

    bool operator==(const AgentPlanStep&) const = default;
};

// A step the model recommended that validation refused, shown beside the plan so the user sees
// what was left out and why.
struct LeftOutStep {
    QString toolID;
    QString reason; // "unknown parameter 'frequency'"
    bool operator==(const LeftOutStep&) const = default;
};

struct AgentPlan {
    QUuid id = QUuid::createUuid();
    std::optional<QString> reasoning;
    std::optional<double> confidence;
    QList<AgentPlanStep> steps;
    int64_t currentIndex = 0;
    QList<LeftOutStep> leftOut;

    bool operator==(const AgentPlan&) const = default;

    // The steps after the current one, in order; empty when the current step is the last.
    QList<AgentPlanStep> upcomingSteps() const {
        const qsizetype from = currentIndex + 1;
        return from >= steps.size() ? QList<AgentPlanStep>{} : steps.mid(from);
    }
};

enum class AgentOrigin { llm, manual };

struct StepSummary {
    enum class Outcome { committed, rolledBack, skipped };

    int64_t turn = 0;
    QString toolID;
    QMap<QString, double> params;
    Metrics preMetrics;
    Metrics postMetrics;
    int64_t checkpointID = 0;
    Outcome outcome = Outcome::committed;
    AgentOrigin originator = AgentOrigin::llm;

    bool operator==(const StepSummary&) const = default;
};

// Where the agent stands. One alternative per case; payloads compare field by field.
namespace agent_state {
struct LoadingAudio {
    QString url;
    bool operator==(const LoadingAudio&) const = default;
};
struct RequestingPlan {
    int64_t turn = 0;
    bool operator==(const RequestingPlan&) const = default;
};
struct WaitingUserApproval {
    int64_t turn = 0;
    AgentPlan plan;
    bool operator==(const WaitingUserApproval&) const = default;
};
struct ApplyingTool {
    int64_t turn = 0;
    QString toolID;
    bool operator==(const ApplyingTool&) const = default;
};
struct StepCommitted {
    StepSummary summary;
    bool operator==(const StepCommitted&) const = default;
};
struct RollingBack {
    int64_t targetCheckpoint = 0;
    bool operator==(const RollingBack&) const = default;
};
struct Finalized {
    std::optional<QString> exportURL;
    // The exported master as it reads back, once measured.
    std::optional<LoudnessReading> master;
    bool operator==(const Finalized&) const = default;
};
struct LLMError {
    QString message;
    bool operator==(const LLMError&) const = default;
};
struct HostError {
    QString message;
    bool operator==(const HostError&) const = default;
};
struct Idle {
    bool operator==(const Idle&) const = default;
};
struct AnalyzingBaseline {
    bool operator==(const AnalyzingBaseline&) const = default;
};
} // namespace agent_state

using AgentState =
    std::variant<agent_state::LoadingAudio, agent_state::RequestingPlan,
                 agent_state::WaitingUserApproval, agent_state::ApplyingTool,
                 agent_state::StepCommitted, agent_state::RollingBack, agent_state::Finalized,
                 agent_state::LLMError, agent_state::HostError, agent_state::Idle,
                 agent_state::AnalyzingBaseline>;

// Whether the agent is changing the audio in `state`: it applies a tool or rolls a step back
// (measuring and planning only read it).
bool changesAudio(const AgentState& state);

// What the export a finalize step starts came to: the written file, or the failure's text.
struct FinalizeExportOutcome {
    std::optional<QString> file;
    QString error;
};

// "loading", "asking Claude (turn 3)", "awaiting your approval", "applying trim_gain", …: the
// label control-port clients match, whatever provider is configured.
QString agentStateLabel(const AgentState& state);
// The label shown on screen: the same, except that a turn in flight names the provider in use
// ("asking Gemini CLI (turn 3)").
QString agentStateDisplayLabel(const AgentState& state, const QString& providerName);

} // namespace morrowdale
