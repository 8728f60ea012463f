/*
 * Decides whether a tool call can be used and moves its numbers into range. validate checks the
 * tool id, then each name and value, and returns at the first fault; only a set that passed whole
 * goes on to clampToolParams, which fills in defaults, applies the bounds and collects a note for
 * each change. checkPoints is a separate step that validate does not call, so callers with curve
 * points must run it themselves. A Failure holds a kind and two texts whose meaning depends on
 * that kind, and description and reason word it for different readers.
 */
#include "agent/schema_validator.h"

#include "llm/json_text.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace morrowdale {

namespace {

// Closer than this to the bound counts as inside it: the value is replaced silently.
constexpr double kClampTolerance = 1e-9;

// The settings the export offers for each finalize parameter; -1 (and 0 for the depth and the
// channels) stand for "the standard setting for the target".
const std::vector<std::pair<QString, std::vector<double>>>& finalizeSettings() {
    // Built once, on the first call. Each list must be non-empty and ascending, because
    // nearestSetting starts from the first entry and settles ties by order. The ids must match the
    // catalogue's parameter ids, since a parameter without an entry here keeps its clamped value.
    static const std::vector<std::pair<QString, std::vector<double>>> settings = {
        {u"format"_qs, {-1, 0, 1}},
        {u"wav_bits"_qs, {0, 16, 24, 32}},
        {u"mp3_kbps"_qs, {-1, 0, 128, 192, 256, 320}},
        {u"channels"_qs, {0, 1, 2}},
    };
    return settings;
}

// The setting nearest to `value`; a tie keeps the lower one.
double nearestSetting(double value, const std::vector<double>& legal) {
    // The strict comparison makes an earlier entry win a tie: for 20 bits, 16 and 24 are both 4
    // away, so 16 stays. For 28 bits, 24 wins over 32 in the same way.
    double best = legal.front();
    for (const double s : legal)
        if (std::abs(s - value) < std::abs(best - value)) best = s;
    return best;
}

// Spells out the non-finite values itself, so that shortestDouble is given finite numbers only.
QString describe(double value) {
    if (std::isnan(value)) return u"nan"_qs;
    if (std::isinf(value)) return value > 0 ? u"inf"_qs : u"-inf"_qs;
    return jsontext::shortestDouble(value);
}

// Goes by the stored type and not by whether a conversion would work: QVariant could turn the text
// "3" or a boolean into a number, but both are refused here.
std::optional<double> numberOf(const QVariant& value) {
    switch (value.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return value.toDouble();
    default:
        return std::nullopt;
    }
}

SchemaValidator::Failure notANumber(const QString& key, const QString& received) {
    return {SchemaValidator::Failure::Kind::paramNotANumber, key, received};
}

SchemaValidator::Failure badPoints(const QString& toolID, const QString& why) {
    return {SchemaValidator::Failure::Kind::badPoints, toolID, why};
}

} // namespace

QString SchemaValidator::Failure::description() const {
    switch (kind) {
    case Kind::unknownTool:
        return u"Unknown tool '"_qs + first + u"'. Valid IDs: "_qs +
               ToolDefinition::allIDs().join(u", "_qs) + u"."_qs;
    case Kind::paramNotANumber:
        return u"Param '"_qs + first + u"' must be a number; got '"_qs + second + u"'."_qs;
    case Kind::badPoints:
        return u"Points of '"_qs + first + u"' are not usable: "_qs + second + u"."_qs;
    case Kind::unknownParam: {
        const auto tool = ToolDefinition::lookup(second);
        // The accepted names are looked up again from the tool id in `second`, so the failure
        // itself need not carry the list.
        const QList<QString> accepted = tool ? acceptedParamNames(*tool) : QList<QString>{};
        return u"Unknown parameter '"_qs + first + u"' for '"_qs + second + u"' ("_qs +
               (accepted.isEmpty() ? u"it takes no parameters"_qs
                                   : u"accepted: "_qs + accepted.join(u", "_qs)) +
               u")."_qs;
    }
    }
    // Reached only if the kind holds a value outside the enum. The switch has no default label, so
    // a compiler can warn when a new kind is not handled.
    return {};
}

QString SchemaValidator::Failure::reason() const {
    switch (kind) {
    case Kind::unknownTool:
        return u"unknown tool '"_qs + first + u"'"_qs;
    case Kind::paramNotANumber:
        return u"parameter '"_qs + first + u"' is not a number"_qs;
    case Kind::badPoints:
        return u"its points are not usable: "_qs + second;
    case Kind::unknownParam:
        return u"unknown parameter '"_qs + first + u"'"_qs;
    }
    return {};
}

QString clampingNote(const ToolParam& param, double given, double clamped) {
    return param.displayName + u" "_qs + jsontext::shortestDouble(given) + u" "_qs + param.unit +
           u" → "_qs + jsontext::shortestDouble(clamped) + u" "_qs + param.unit +
           u" (clamped to bounds)"_qs;
}

QList<QString> acceptedParamNames(const ToolDefinition& tool) {
    QList<QString> names;
    for (const ToolParam& p : tool.params) names.append(p.id);
    // The count is added by hand because it is not among the catalogue parameters; without it,
    // validate would refuse a rollback that names its number of steps.
    if (tool.id == QLatin1String(kRollbackToolID))
        names.append(QString::fromLatin1(kRollbackStepsParam));
    return names;
}

// Walks the tool's own parameters and not the given values, so the result has an entry for each
// parameter, and a key the tool does not define is left out.
ClampedParams clampToolParams(const QMap<QString, double>& values, const ToolDefinition& tool) {
    ClampedParams out;
    const bool finalize = tool.id == QLatin1String(kFinalizeToolID);
    for (const ToolParam& p : tool.params) {
        const auto it = values.find(p.id);
        if (it == values.end()) {
            // A default is taken as it stands: it is not clamped or moved to an export setting,
            // and it adds no note.
            out.values.insert(p.id, p.defaultValue);
            continue;
        }
        const double v = *it;
        double c = std::min(p.upper, std::max(p.lower, v));
        if (std::abs(c - v) > kClampTolerance) out.notes.append(clampingNote(p, v, c));
        if (finalize) {
            for (const auto& [id, legal] : finalizeSettings()) {
                if (id != p.id) continue;
                // Runs on the clamped value, so one parameter can earn two notes, the second
                // starting where the first ended. For example, 200 for mp3_kbps becomes 192, which
                // is 8 away, and not 256, which is 56 away. The setting is not clamped again, so
                // the table and the catalogue's bounds have to agree.
                const double s = nearestSetting(c, legal);
                if (s != c)
                    out.notes.append(p.displayName + u" "_qs + jsontext::shortestDouble(c) +
                                     u" "_qs + p.unit + u" → "_qs + jsontext::shortestDouble(s) +
                                     u" "_qs + p.unit + u" (nearest export setting)"_qs);
                c = s;
            }
        }
        out.values.insert(p.id, c);
    }
    return out;
}

std::variant<SchemaValidator::Validated, SchemaValidator::Failure>
SchemaValidator::validate(const QString& toolID, const QMap<QString, QVariant>& params) {
    // Has to come before the lookup below, whose result is dereferenced without a test of its own.
    if (!ToolDefinition::allIDs().contains(toolID))
        return Failure{Failure::Kind::unknownTool, toolID, {}};
    const ToolDefinition tool = *ToolDefinition::lookup(toolID);
    const QList<QString> accepted = acceptedParamNames(tool);
    QMap<QString, double> numbers;
    // The map is walked in key order, so when several parameters are bad, the failure names the
    // one whose key sorts first.
    for (auto it = params.begin(); it != params.end(); ++it) {
        if (!accepted.contains(it.key()))
            return Failure{Failure::Kind::unknownParam, it.key(), toolID};
        const auto number = numberOf(it.value());
        if (!number) return notANumber(it.key(), it.value().toString());
        // A NaN or an infinity would pass every bound unchanged and reach the engine.
        if (!std::isfinite(*number)) return notANumber(it.key(), describe(*number));
        numbers.insert(it.key(), *number);
    }
    ClampedParams clamped = clampToolParams(numbers, tool);
    // A rollback's count passes as given; its reader decides what a usable count is.
    const QString steps = QString::fromLatin1(kRollbackStepsParam);
    // clampToolParams leaves the count out, so it is put back afterwards. A count that was not
    // given stays absent; no default is filled in here.
    if (tool.id == QLatin1String(kRollbackToolID) && numbers.contains(steps))
        clamped.values.insert(steps, numbers.value(steps));
    return Validated{toolID, std::move(clamped.values), std::move(clamped.notes)};
}

std::variant<SchemaValidator::Validated, SchemaValidator::Failure>
SchemaValidator::validate(const QString& toolID, const QMap<QString, double>& params) {
    // Wraps the numbers so that both overloads share one set of rules. The type test cannot fail
    // for these values, but an unknown name, a NaN or an infinity is still refused.
    QMap<QString, QVariant> values;
    for (auto it = params.begin(); it != params.end(); ++it) values.insert(it.key(), it.value());
    return validate(toolID, values);
}

std::optional<SchemaValidator::Failure>
SchemaValidator::checkPoints(const QString& toolID, const QList<FilterCurvePoint>& points,
                             const AudioExtent& audio) {
    const bool curve = toolID == QLatin1String(kFilterCurveToolID);
    const bool envelope = toolID == QLatin1String(kGainEnvelopeToolID);
    // For other tools an empty list is the normal case and passes; a single point is enough to
    // refuse the step.
    if (!curve && !envelope) {
        if (points.isEmpty()) return std::nullopt;
        return badPoints(toolID, u"this tool takes no points"_qs);
    }
    const int most = curve ? kMaxFilterCurvePoints : kMaxGainEnvelopePoints;
    if (points.size() < kMinCurvePoints || points.size() > most)
        return badPoints(toolID, u"%1 points given, %2 to %3 allowed"_qs.arg(points.size())
                                     .arg(kMinCurvePoints)
                                     .arg(most));
    // Half the sample rate, so 48000 gives 24000 Hz. A rate of zero or less is treated as 1, which
    // puts the limit at 0.5 Hz, below the lowest allowed frequency, and so refuses each curve
    // point.
    const double nyquist = static_cast<double>(std::max<int64_t>(audio.sampleRate, 1)) / 2.0;
    for (qsizetype i = 0; i < points.size(); ++i) {
        const FilterCurvePoint& p = points[i];
        const QString where = u"point %1"_qs.arg(i + 1);
        // Must come first: a NaN makes each comparison below false and would slip through the
        // range checks.
        if (!std::isfinite(p.freq) || !std::isfinite(p.gainDb))
            return badPoints(toolID, where + u" is not a finite number"_qs);
        // The message spells out its limit, as the next one does with 10 Hz, so the texts have to
        // change together with the constants.
        if (std::abs(p.gainDb) > kMaxCurveGainDb)
            return badPoints(toolID, where + u" has a gain beyond ±24 dB"_qs);
        if (curve && (p.freq < kMinCurveFrequencyHz || p.freq > nyquist))
            return badPoints(toolID, where + u" lies outside 10 Hz to "_qs +
                                         jsontext::shortestDouble(nyquist) + u" Hz"_qs);
        // For an envelope, `freq` holds a frame position and not a frequency. Frame 0 is allowed
        // and totalFrames is not: with 1000 frames the last whole position is 999. With no frames,
        // each envelope point is refused.
        if (envelope && (p.freq < 0 || p.freq >= static_cast<double>(audio.totalFrames)))
            return badPoints(toolID, where + u" lies outside the audio's frames"_qs);
    }
    return std::nullopt;
}

} // namespace morrowdale
