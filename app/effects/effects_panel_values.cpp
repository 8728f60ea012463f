/*
 * Turns the panel's choices into texts, breakpoints and one plan step, keeping nothing between
 * calls except two lists built on first use. A waveform selection first becomes an ordered span or
 * nothing, and that result then decides the scope text, the button label, the frames of the gain
 * envelope and the target of the step. manualStep ends this path: it copies the values and the
 * range and adds points for the two tools that work with breakpoints.
 */
#include "effects/effects_panel_values.h"

#include <algorithm>
#include <cmath>

namespace morrowdale::effects {

namespace {

// Stands in for a rate of zero or less in formatTime, so that its division stays defined.
constexpr int64_t kNoAudioSampleRate = 48000;
constexpr double kEnvelopeGainLimitDb = 24.0;

double value(const QMap<QString, double>& values, const char* key, double fallback) {
    return values.value(QString::fromLatin1(key), fallback);
}

} // namespace

const QList<ToolDefinition>& panelTools() {
    static const QList<ToolDefinition> tools = [] {
        QList<ToolDefinition> kept;
        // Finalizing is the agent's export, not an effect on the audio: the export dialog
        // offers it.
        for (const ToolDefinition& tool : ToolDefinition::catalogue())
            if ((!tool.params.isEmpty() || tool.id == QLatin1String(kFilterCurveToolID) ||
                 tool.id == QLatin1String(kGainEnvelopeToolID)) &&
                tool.id != QLatin1String(kFinalizeToolID))
                kept.append(tool);
        return kept;
    }();
    return tools;
}

std::optional<FrameSpan> selectionRange(const std::optional<WaveformSelection>& selection) {
    // Equal ends count as no range, and the texts and the envelope then fall back to the whole
    // track. A selection made backwards, from 900 to 300, comes out as 300 to 900.
    if (!selection || selection->startFrame == selection->endFrame) return std::nullopt;
    return FrameSpan{std::min(selection->startFrame, selection->endFrame),
                     std::max(selection->startFrame, selection->endFrame)};
}

QString formatTime(int64_t frame, int64_t sampleRate) {
    const double rate = static_cast<double>(sampleRate > 0 ? sampleRate : kNoAudioSampleRate);
    // The fraction is cut, not rounded: frame 3000000 at 48000 Hz is 62.5 s, which becomes 62 and
    // shows as 1:02.
    const auto whole = static_cast<int64_t>(std::trunc(static_cast<double>(frame) / rate));
    return QString::asprintf("%lld:%02lld", static_cast<long long>(whole / 60),
                             static_cast<long long>(whole % 60));
}

QString scopeText(bool audioLoaded, const std::optional<FrameSpan>& range, int64_t sampleRate) {
    if (!audioLoaded) return u"Open an audio file first"_qs;
    if (range)
        return u"Will apply to selection "_qs + formatTime(range->first, sampleRate) +
               QChar(0x2013) + formatTime(range->second, sampleRate);
    return u"Will apply to the whole track"_qs;
}

QString applyLabel(const std::optional<FrameSpan>& range) {
    return range ? u"Apply to Selection"_qs : u"Apply to Whole Track"_qs;
}

const QList<ToolParam>& gainEnvelopeParams() {
    // The ids must stay equal to the keys gainEnvelopePoints looks up; a key it does not find
    // silently counts as 0 dB.
    static const QList<ToolParam> params = {
        {u"start_db"_qs, u"Start Gain"_qs, u"dB"_qs, -kEnvelopeGainLimitDb, kEnvelopeGainLimitDb, 0,
         ToolParam::Scale::linear},
        {u"end_db"_qs, u"End Gain"_qs, u"dB"_qs, -kEnvelopeGainLimitDb, kEnvelopeGainLimitDb, 0,
         ToolParam::Scale::linear},
    };
    return params;
}

QList<FilterCurvePoint> gainEnvelopePoints(const QMap<QString, double>& values,
                                           const std::optional<FrameSpan>& range,
                                           int64_t totalFrames) {
    // The range's upper end is exclusive, so 100 to 200 gives points at 100 and 199. With neither
    // a range nor any frames, the end would be -1; the max lifts it to 0 and both points share
    // that frame.
    const int64_t first = range ? range->first : 0;
    // The last frame inside the range: the envelope's points must lie on frames of the audio.
    const int64_t last = std::max(first, (range ? range->second : totalFrames) - 1);
    return {{static_cast<double>(first), value(values, "start_db", 0)},
            {static_cast<double>(last), value(values, "end_db", 0)}};
}

AgentPlanStep manualStep(const QString& toolID, const QMap<QString, double>& values,
                         const QList<FilterCurvePoint>& curvePoints,
                         const std::optional<FrameSpan>& range, int64_t totalFrames) {
    AgentPlanStep step;
    step.kind = AgentPlanStep::Kind::applyTool;
    step.toolID = toolID;
    step.params = values;
    step.targetRange = range;
    if (toolID == QLatin1String(kFilterCurveToolID)) {
        // The caller's curve points are used for this tool only and ignored for the others.
        step.points = curvePoints;
    } else if (toolID == QLatin1String(kGainEnvelopeToolID)) {
        step.points = gainEnvelopePoints(values, range, totalFrames);
        // Empties only the step's copy. The points were computed from `values`, and leaving the
        // parameters in would send the gains twice.
        step.params.clear();
    }
    return step;
}

} // namespace morrowdale::effects
