#pragma once

#include "agent/agent_goal.h"
#include "agent/agent_request.h"
#include "base/engine_values.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace morrowdale {

// Every text the agent sends to the model besides its JSON snapshots: the two system prompts, the
// decision schema and the user messages of both turns. Pure; safe on any thread. Numbers use the
// C formats with a full stop whatever the locale.
namespace AgentPrompts {

QString decisionSystemPrompt();
// The JSON Schema the decision reply must follow (members in document order).
QString decisionSchema();
// The Track Overview system prompt with `toolIDs` joined by ", " after "<one of: ".
QString overviewSystemPrompt(const QList<QString>& toolIDs);
// The head, the snapshot, a newline and "```".
QString overviewUserMessage(const QString& snapshotJSON);
// "target=streaming, target LUFS=-14.0", "target=club (late-night set)".
QString goalLine(const AgentGoal& goal);
// The nine-line Markdown table of the measurement.
QString metricsTable(const Metrics& metrics);
// "turn 3 apply_eq_cut → committed".
QString lastChangeLine(const AgentHistoryEntry& entry);
QString decisionUserMessage(int64_t turn, const QString& goalLine, const QString& metricsTable,
                            const std::optional<QString>& lastChangeLine,
                            const QString& snapshotJSON);

} // namespace AgentPrompts

} // namespace morrowdale
