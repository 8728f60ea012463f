#pragma once

#include "agent/agent_values.h"
#include "agent/schema_validator.h"

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace morrowdale {

// The plan as a project file saves it: each step in the agent's wire form with its kind and its
// clamping notes. Plain values.
struct PersistedPlanStep {
    AgentPlanStep::Kind kind =
        AgentPlanStep::Kind::applyTool;             // "applyTool", "finalize", "rollback"
    nlohmann::json step = nlohmann::json::object(); // the agent's wire form of the step
    QList<QString> adjustments;
    bool operator==(const PersistedPlanStep&) const = default;
};

struct PersistedPlan {
    int64_t turn = 0;
    std::optional<QString> reasoning;
    std::optional<double> confidence;
    int64_t currentIndex = 0;
    QList<PersistedPlanStep> steps;
    bool operator==(const PersistedPlan&) const = default;
};

// The plan saved with the given model turn; ids are not saved, and every step carries its points
// (an empty list when it has none).
PersistedPlan toPersisted(const AgentPlan& plan, int64_t turn);

struct RestoredPlan {
    std::optional<AgentPlan> plan; // none when no step survived
    QList<QString> notes;          // one per dropped or changed step, for the log and the model
};

// A saved plan rebuilt with fresh ids, checked as carefully as a model's reply: a step whose form
// does not read, whose tool is unknown or does not match its kind, whose parameters are not
// numbers or whose points or range do not fit `audio` is dropped with a note; parameters are
// clamped again (their notes join the step's adjustments). The current index follows the steps
// that survive and stays within 0 … the number of steps.
RestoredPlan fromPersisted(const PersistedPlan& saved, const SchemaValidator::AudioExtent& audio);

// The kind a step of this tool has: finalize_session finalizes, rollback_last_step rolls back,
// every other tool is applied.
AgentPlanStep::Kind stepKindForTool(const QString& toolID);

// The wire form of a step as a saved plan and the model's requests carry it.
AgentPlanStepDTO toDTO(const AgentPlanStep& step);

} // namespace morrowdale
