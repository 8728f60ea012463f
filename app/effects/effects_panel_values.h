#pragma once

#include "agent/agent_reply.h"
#include "agent/agent_values.h"
#include "agent/tool_catalogue.h"
#include "base/app_environment_values.h"
#include "base/engine_values.h"

#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

// What the effects panel computes from the application state and its own choices: the tools it
// offers, its scope line and button label, the gain envelope's breakpoints and the step it
// previews and applies. Pure functions; the panel draws what they return.
namespace morrowdale::effects {

// A frame range with lower < upper.
using FrameSpan = std::pair<int64_t, int64_t>;

// The catalogue's tools with parameters, plus the filter-curve EQ and the gain envelope, in
// catalogue order, without the finalize step (12 of the 15).
const QList<ToolDefinition>& panelTools();

// The selection as an ordered range; none without one or when its ends are equal.
std::optional<FrameSpan> selectionRange(const std::optional<WaveformSelection>& selection);
// "%d:%02d" of whole seconds (minutes are not carried into hours).
QString formatTime(int64_t frame, int64_t sampleRate);
QString scopeText(bool audioLoaded, const std::optional<FrameSpan>& range, int64_t sampleRate);
QString applyLabel(const std::optional<FrameSpan>& range);

// The gain envelope needs at least two breakpoints, which the catalogue entry cannot carry as
// parameters: the panel offers a start and an end gain and turns them into a straight ramp (in
// dB) from the first to the last frame of the range, or of the whole track.
const QList<ToolParam>& gainEnvelopeParams();
QList<FilterCurvePoint> gainEnvelopePoints(const QMap<QString, double>& values,
                                           const std::optional<FrameSpan>& range,
                                           int64_t totalFrames);

// The step the panel previews and applies: the tool with the panel's values, the range when there
// is one, and the curve points of the EQ. The gain envelope's start and end gains travel as its
// breakpoints instead of as parameters.
AgentPlanStep manualStep(const QString& toolID, const QMap<QString, double>& values,
                         const QList<FilterCurvePoint>& curvePoints,
                         const std::optional<FrameSpan>& range, int64_t totalFrames);

} // namespace morrowdale::effects
