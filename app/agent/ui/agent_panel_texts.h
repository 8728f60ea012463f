#pragma once

#include "agent/agent_goal.h"
#include "agent/agent_values.h"
#include "agent/tool_catalogue.h"
#include "base/audio_busy_state.h"
#include "base/engine_values.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace morrowdale::agentui {

// What the agent column shows, as plain values: the texts, formats, colours and slider mappings
// of the panels, kept apart from the widgets so tables can check them.

// "Refreshing plan…", the label of an applying tool, … (empty while idle).
QString busyText(const AudioBusyState& busy);
// "Waiting for <provider>…": what the column shows while a model turn runs.
QString waitingText(const QString& provider);

// The value-score chip: "high impact" from 67, "medium impact" from 34, else "low impact".
struct Impact {
    QString label;
    QColor color;
};
Impact impactOf(int64_t score);
QString impactTooltip(int64_t score);

// The catalogue's display name of a tool, else its id.
QString toolTitle(const QString& toolID);
// "Left out: High-pass filter — unknown parameter 'frequency'".
QString leftOutText(const LeftOutStep& step);
// "Step 2 of 5".
QString stepIndexText(const AgentPlan& plan);
// "conf 0.80".
QString confidenceText(double confidence);
// The first non-empty line of a narrative (the narrative itself when it has none).
QString overviewFirstLine(const QString& narrative);
// "exported to <file name>".
QString exportedText(const QString& exportURL);
// "Master -14.1 LUFS · -1.2 dBTP" ("+1.3 dBTP" over full scale); a peak over `ceiling` that the
// tenth would show as the ceiling itself is shown to the hundredth ("-0.27 dBTP" over -0.3). And
// whether it meets the goal: loudness within 0.3 LU of the target and the true peak at or under
// the ceiling, by no amount over.
QString masterReadingText(const LoudnessReading& master,
                          std::optional<double> ceiling = std::nullopt);
bool masterMeetsGoal(const LoudnessReading& master, const AgentGoal& goal);

// The history's loudness change of one step: "LUFS +1.0", drawn green above, orange below and
// secondary within 0.1 LU of no change.
QString lufsChangeText(double delta);
QColor lufsChangeColor(double delta);

// A parameter value with its unit: "0.50 dB", "100 Hz", "0.50 " for an empty unit.
QString paramValueText(double value, const QString& unit);
// The names of a catalogue parameter that picks one of a few ways (0, 1, …) rather than a
// quantity, in the tool description's words (the limiter's mode 0 is "brickwall", 1 "soft");
// empty for a quantity.
QStringList toolChoiceNames(const QString& toolID, const QString& paramID);
// A parameter of `toolID` as the user reads it: a choice by its name ("brickwall", "fade-out",
// "all"), a quantity with its unit as above.
QString paramValueText(const QString& toolID, const ToolParam& param, double value);

// The parameter sliders: a continuous range in slider units (the value itself, or its base-10
// logarithm on a log parameter).
struct SliderRange {
    double lo = 0.0;
    double hi = 0.0;
};
SliderRange sliderRange(const ToolParam& param);
double sliderPosition(const ToolParam& param, double value);
double valueAtPosition(const ToolParam& param, double position);
// The value written for an input: held to the bounds; none for a non-finite input, which is
// refused and writes nothing.
std::optional<double> acceptedValue(const ToolParam& param, double input);
// The value a row shows: the map's entry, else the parameter's default.
double currentValue(const ToolParam& param, const QMap<QString, double>& values);

// The metrics grid, one row per figure.
struct MetricRow {
    QString label;
    QString value;
    QString unit; // empty: none
    QString name; // objectName of the value cell
};
// `mono`: the audio has one channel, and the correlation reads "mono".
QList<MetricRow> metricRows(const Metrics& metrics, bool mono = false);
struct BandColumn {
    QString label;
    double fill = 0.0; // 0…1 of the bar
};
QList<BandColumn> bandColumns(const Metrics& metrics);
// The fill of a band level over −80…0 dBFS: NaN fills, −∞ empties.
double bandFill(double levelDbfs);
// The bar height for a figure grid of `gridHeight` points: the grid less the label row, at
// least 40.
double bandChartHeight(double gridHeight);

// The debug sheet's row lines: "#12", "turn 3 · 12.40s".
QString interactionIDText(int64_t id);
QString interactionTurnText(int64_t turn, double durationSeconds);

// The target picker: "-14.0 LUFS · ceiling -1.0 dBTP", and the goal each control writes.
QString goalCaption(const AgentGoal& goal);
AgentGoal goalForTarget(const AgentGoal& goal, AgentGoal::Target target);
AgentGoal goalWithCustomLUFS(const AgentGoal& goal, double lufs);
AgentGoal goalWithCustomPeak(const AgentGoal& goal, double peak);
inline constexpr double kCustomLUFSMin = -32.0;
inline constexpr double kCustomLUFSMax = 0.0;
inline constexpr double kCustomLUFSStep = 0.5;
inline constexpr double kCustomPeakMin = -6.0;
inline constexpr double kCustomPeakMax = 0.0;
inline constexpr double kCustomPeakStep = 0.1;

} // namespace morrowdale::agentui
