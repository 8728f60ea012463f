#pragma once

#include "agent/agent_values.h"
#include "agent/wire_failure.h"
#include "base/engine_values.h"
#include "base/result.h"

#include <QList>
#include <QMap>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace morrowdale {

// What the agent sends to the model: the decision-turn snapshot and the Track Overview snapshot,
// and their parts. The history entry is also the agent's own record of finished steps, stored in
// the same form in session records and project files, so it reads back as well as it writes.

// One finished step.
struct AgentHistoryEntry {
    using Outcome = StepSummary::Outcome; // "committed", "rolled_back", "skipped"

    int64_t turn = 0;
    QString toolID;
    QMap<QString, double> approvedParams;
    Metrics preMetrics;
    Metrics postMetrics;
    Outcome outcome = Outcome::committed;

    bool operator==(const AgentHistoryEntry&) const = default;
};

// The coarse shape of the whole track: per bucket the lowest and highest sample.
struct AgentWaveformDescriptor {
    double sampleRate = 48000.0;
    int64_t totalFrames = 0;
    int64_t bucketCount = 0;
    QList<double> peakMin;
    QList<double> peakMax;
    bool operator==(const AgentWaveformDescriptor&) const = default;
};

struct AgentRequest {
    int64_t turn = 0;
    AgentGoal goal;
    Metrics currentMetrics;
    QList<AgentHistoryEntry> history;
    std::optional<QString> lastUserNote;
    std::optional<QList<AgentPlanStepDTO>> remainingPlan;
    std::optional<QList<AgentPlanStepDTO>> completedPlanSteps;
    std::optional<AgentWaveformDescriptor> waveform;
};

struct AgentSetOverviewRequest {
    AgentGoal goal;
    Metrics currentMetrics;
    std::optional<AgentWaveformDescriptor> waveform;
};

// "committed", "rolled_back", "skipped".
QString outcomeText(AgentHistoryEntry::Outcome outcome);

// The lowest level written for a measurement that has none (the loudness, peak, RMS or a band of
// a silent file is minus infinity): the snapshot, the history and the session record stay
// writable, and the model reads "as quiet as it gets".
inline constexpr double kSilenceFloorDb = -120.0;

// The wire copy of the measurement ("lufsIntegrated", …, "bands": {"sub", …, "high"}). Levels
// that are not finite are written as the silence floor (or +120 dB for an infinity upwards);
// a crest factor or correlation that is not a number is written as 0.
nlohmann::json metricsJSON(const Metrics& metrics);
nlohmann::json toJSON(const AgentHistoryEntry& entry);
nlohmann::json toJSON(const AgentWaveformDescriptor& waveform);
// The whole catalogue as the model sees it: each tool's id, display name, summary and
// parameters without their slider scale.
nlohmann::json availableToolsJSON();
nlohmann::json toJSON(const AgentRequest& request);
nlohmann::json toJSON(const AgentSetOverviewRequest& request);

Result<Metrics, WireFailure> metricsFromJSON(const nlohmann::json& json);
Result<AgentHistoryEntry, WireFailure> historyEntryFromJSON(const nlohmann::json& json);
// A list of entries (session records, project files): the first failing entry fails the list.
Result<QList<AgentHistoryEntry>, WireFailure> historyFromJSON(const nlohmann::json& json);
nlohmann::json historyJSON(const QList<AgentHistoryEntry>& history);

// A snapshot as sent to the model: pretty-printed, keys ascending in every object. Fails, with
// nothing written, when a number is not finite.
struct SnapshotWriteFailure {
    QString text;
};
Result<QString, SnapshotWriteFailure> writeSnapshot(const nlohmann::json& snapshot);

} // namespace morrowdale
