#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace morrowdale {

// The user's mastering target: a deliverable, with an optional loudness target, peak target and
// notes for the model. Where a goal holds no loudness or peak target, its deliverable's defaults
// stand in (the effective values); the defaults are never written into the goal.
struct AgentGoal {
    enum class Target { broadcast, club, streaming, custom };

    Target target = Target::streaming;
    std::optional<double> targetLUFS = -14.0;
    std::optional<double> targetPeakDbfs;
    std::optional<QString> notes;

    // The loudness targets a user can set (the custom target's range); a target read from
    // outside, such as a project's, is held to it.
    static constexpr double kLowestLUFS = -32.0;
    static constexpr double kHighestLUFS = 0.0;

    bool operator==(const AgentGoal&) const = default;

    static double defaultLUFS(Target target);
    static double defaultPeakDbfs(Target target); // dBTP
    double effectiveLUFS() const { return targetLUFS.value_or(defaultLUFS(target)); }
    double effectivePeakDbfs() const { return targetPeakDbfs.value_or(defaultPeakDbfs(target)); }

    // This goal with `target` chosen: a preset brings both of its numbers, custom keeps the
    // numbers in effect now; the notes stay.
    AgentGoal withTarget(Target next) const;
};

// "broadcast", "club", "streaming", "custom".
QString targetText(AgentGoal::Target target);
// Exact, case-sensitive: any other text is no target.
std::optional<AgentGoal::Target> targetFromText(const QString& text);

// "target", and "targetLUFS", "targetPeakDbfs" and "notes" when present (never null).
nlohmann::json goalJSON(const AgentGoal& goal);
// Absent and null optional keys read as none; unknown keys are ignored. Throws
// nlohmann::json::exception on a missing or mistyped field or a target that is none of the four.
AgentGoal goalFromJSON(const nlohmann::json& json);

} // namespace morrowdale
