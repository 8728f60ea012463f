#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace morrowdale {

// One numeric parameter of a catalogue tool: its key in a call's parameter map, the name and unit
// shown to the user, its bounds and default, and how a slider maps to it.
struct ToolParam {
    enum class Scale { linear, log };

    QString id;
    QString displayName;
    QString unit; // may be empty
    double lower = 0.0;
    double upper = 0.0;
    double defaultValue = 0.0;
    Scale scale = Scale::linear;

    bool operator==(const ToolParam&) const = default;

    // Keyed form: "id", "displayName", "unit", "lower", "upper", "defaultValue", "scale".
    nlohmann::json toJSON() const;
    // None when a key is missing or mistyped, or the scale is neither "linear" nor "log".
    static std::optional<ToolParam> fromJSON(const nlohmann::json& json);
};

// One tool the agent may use. Thirteen of the fifteen are engine tools under the same id;
// "rollback_last_step" and "finalize_session" are carried out by the agent itself.
struct ToolDefinition {
    QString id;
    QString displayName;
    QString summary; // sent to the model as the tool's description
    QList<ToolParam> params;

    bool operator==(const ToolDefinition&) const = default;

    nlohmann::json toJSON() const;
    static std::optional<ToolDefinition> fromJSON(const nlohmann::json& json);

    // The fixed list, built once (thread-safe on first use).
    static const QList<ToolDefinition>& catalogue();
    // Exact, case-sensitive.
    static std::optional<ToolDefinition> lookup(const QString& id);
    static const QList<QString>& allIDs();
};

inline constexpr char kRollbackToolID[] = "rollback_last_step";
// The number of steps a rollback takes back: carried by its calls, no catalogue parameter.
inline constexpr char kRollbackStepsParam[] = "steps";
inline constexpr char kFinalizeToolID[] = "finalize_session";
inline constexpr char kFilterCurveToolID[] = "filter_curve_eq";
inline constexpr char kGainEnvelopeToolID[] = "apply_gain_envelope";

QString scaleText(ToolParam::Scale scale);

// The name the user reads for a tool: the catalogue's display name, or the id itself for a tool
// the catalogue does not hold.
QString toolDisplayName(const QString& id);

} // namespace morrowdale
