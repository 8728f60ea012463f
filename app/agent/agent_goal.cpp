/*
 * Maps each deliverable to its text and default numbers, and converts goals to and from JSON. One
 * table feeds both the default lookups and the two text conversions, so a new target needs an enum
 * value and a row there.
 */
#include "agent/agent_goal.h"

#include <array>

namespace morrowdale {

using nlohmann::json;

namespace {

struct TargetRow {
    AgentGoal::Target target;
    const char* text;
    double loudness;
    double ceiling;
};

constexpr std::array<TargetRow, 4> kTargets{{
    {AgentGoal::Target::broadcast, "broadcast", -23.0, -2.0},
    {AgentGoal::Target::club, "club", -8.0, -0.3},
    {AgentGoal::Target::streaming, "streaming", -14.0, -1.0},
    {AgentGoal::Target::custom, "custom", -14.0, -1.0},
}};

const TargetRow& row(AgentGoal::Target target) {
    for (const TargetRow& r : kTargets)
        if (r.target == target) return r;
    // Index 2 is the streaming row, so reordering the table changes this fallback.
    return kTargets[2];
}

QString text(const json& value) {
    return QString::fromStdString(value.get<std::string>());
}

} // namespace

double AgentGoal::defaultLUFS(Target target) {
    return row(target).loudness;
}
double AgentGoal::defaultPeakDbfs(Target target) {
    return row(target).ceiling;
}

AgentGoal AgentGoal::withTarget(Target next) const {
    AgentGoal out = *this;
    out.target = next;
    // Custom stores the effective values: club with no numbers of its own becomes custom with -8.0
    // and -0.3, where custom's defaults would give -14.0 and -1.0.
    if (next == Target::custom) {
        out.targetLUFS = effectiveLUFS();
        out.targetPeakDbfs = effectivePeakDbfs();
    } else {
        out.targetLUFS = defaultLUFS(next);
        out.targetPeakDbfs = defaultPeakDbfs(next);
    }
    return out;
}

QString targetText(AgentGoal::Target target) {
    return QString::fromLatin1(row(target).text);
}

std::optional<AgentGoal::Target> targetFromText(const QString& text) {
    for (const TargetRow& r : kTargets)
        if (text == QLatin1String(r.text)) return r.target;
    return std::nullopt;
}

json goalJSON(const AgentGoal& goal) {
    json out = {{"target", targetText(goal.target).toStdString()}};
    if (goal.targetLUFS) out["targetLUFS"] = *goal.targetLUFS;
    if (goal.targetPeakDbfs) out["targetPeakDbfs"] = *goal.targetPeakDbfs;
    if (goal.notes) out["notes"] = goal.notes->toStdString();
    return out;
}

AgentGoal goalFromJSON(const json& value) {
    AgentGoal goal;
    const auto target = targetFromText(text(value.at("target")));
    // Thrown as a JSON exception, so callers catch an unknown target together with missing and
    // mistyped fields.
    if (!target) throw json::type_error::create(302, "goal.target names no target", nullptr);
    goal.target = *target;
    auto number = [&](const char* key) -> std::optional<double> {
        auto it = value.find(key);
        if (it == value.end() || it->is_null()) return std::nullopt;
        return it->get<double>();
    };
    // Overwrites the struct's initial -14.0 even with none, so a broadcast goal without this key
    // gets an effective loudness of -23.0.
    goal.targetLUFS = number("targetLUFS");
    goal.targetPeakDbfs = number("targetPeakDbfs");
    if (auto it = value.find("notes"); it != value.end() && !it->is_null()) goal.notes = text(*it);
    return goal;
}

} // namespace morrowdale
