#pragma once

#include "agent/agent_values.h"
#include "agent/tool_catalogue.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>
#include <variant>

namespace morrowdale {

// The one gate every tool call passes before the agent accepts or runs it: the id must name a
// catalogue tool, every name must be one the tool takes, every value must be a finite number, and
// each of the tool's parameters ends up inside its bounds (a note for each moved value). Curve
// points are checked against the loaded audio. Pure; safe on any thread.
struct SchemaValidator {
    struct Failure {
        enum class Kind { unknownTool, paramNotANumber, badPoints, unknownParam };
        Kind kind = Kind::unknownTool;
        QString first;  // the tool id; the parameter key; the tool id; the parameter key
        QString second; // -; the value as received; what is wrong with the points; the tool id

        // "Unknown tool 'x'. Valid IDs: a, b, …." / "Param 'db' must be a number; got 'loud'." /
        // "Points of 'filter_curve_eq' are not usable: …." / "Unknown parameter 'ceiling' for
        // 'apply_loudness_normalize' (accepted: target_lufs, true_peak_db)."
        QString description() const;
        // The same for the user, short and without the lists meant for the model: "unknown
        // tool 'x'", "parameter 'db' is not a number", "its points are not usable: …",
        // "unknown parameter 'ceiling'".
        QString reason() const;
        bool operator==(const Failure&) const = default;
    };

    struct Validated {
        QString toolID;
        QMap<QString, double> params;
        QList<QString> adjustments;
        bool operator==(const Validated&) const = default;
    };

    // Values of any kind (numbers, texts, …); a NaN or an infinity is not a number. A name the
    // tool does not take is refused rather than dropped: a misspelt "targetLUFS" would otherwise
    // run the tool at its default without a word.
    static std::variant<Validated, Failure> validate(const QString& toolID,
                                                     const QMap<QString, QVariant>& params);
    static std::variant<Validated, Failure> validate(const QString& toolID,
                                                     const QMap<QString, double>& params);

    // The audio a step's points must fit.
    struct AudioExtent {
        int64_t sampleRate = 48000;
        int64_t totalFrames = 0;
    };
    // Curve points: "filter_curve_eq" takes 2…24 points between 10 Hz and Nyquist,
    // "apply_gain_envelope" 2…64 points whose frames lie inside the audio; every gain is within
    // ±24 dB; every number is finite. Other tools take no points. None when the points fit.
    static std::optional<Failure> checkPoints(const QString& toolID,
                                              const QList<FilterCurvePoint>& points,
                                              const AudioExtent& audio);
};

inline constexpr int kMinCurvePoints = 2;
inline constexpr int kMaxFilterCurvePoints = 24;
inline constexpr int kMaxGainEnvelopePoints = 64;
inline constexpr double kMinCurveFrequencyHz = 10.0;
inline constexpr double kMaxCurveGainDb = 24.0;

struct ClampedParams {
    QMap<QString, double> values;
    QList<QString> notes;
};

// The names a tool's call may carry: its catalogue parameters, and a rollback's "steps" (the
// count is the rollback's own, no catalogue parameter).
QList<QString> acceptedParamNames(const ToolDefinition& tool);

// Each of the tool's parameters from `values` held to its bounds (a note per moved value), or its
// default when absent; other keys are dropped (`validate` refuses them before this runs). The
// finalize step's values are further moved to the nearest setting the export offers ("use the
// standard setting" included).
ClampedParams clampToolParams(const QMap<QString, double>& values, const ToolDefinition& tool);

// "Cutoff 600.0 Hz → 500.0 Hz (clamped to bounds)".
QString clampingNote(const ToolParam& param, double given, double clamped);

} // namespace morrowdale
