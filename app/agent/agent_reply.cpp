/*
 * Reads the model's replies into typed values and writes those values back as JSON. Bytes are
 * checked for nesting depth and parsed; read functions then descend through the document with a
 * Reader and throw WireFailure at the first field that does not fit. reading() turns that
 * exception into a failed Result, so callers get either a complete value or one failure. The
 * toJSON() functions leave absent optional parts out instead of writing null.
 */
#include "agent/agent_reply.h"

#include "agent/wire_reader.h"
#include "base/json_nesting.h"

namespace morrowdale {

using nlohmann::json;
using wire::Reader;

namespace {

// The most a reply may hold. A plan is a handful of steps and an overview a few recommendations;
// lists far longer than any real one would only stall the window that shows them.
constexpr size_t kMaxPlanSteps = 200;
constexpr size_t kMaxRecommendations = 200;
// Far above what the prompts ask for, which is at most 24 points for the filter curve and 64 for
// the gain envelope.
constexpr size_t kMaxCurvePoints = 4096;
constexpr size_t kMaxStepParams = 256;

FilterCurvePoint readPoint(const Reader& r) {
    r.requireObject();
    return {r.at("freqHz").number(), r.at("gainDb").number()};
}

// No list and an empty list stay distinct: the first gives nullopt, the second an empty QList, and
// putOptionalParts() writes them differently too.
std::optional<QList<FilterCurvePoint>> readPoints(const Reader& parent) {
    const auto list = parent.optionalAt("points");
    if (!list) return std::nullopt;
    QList<FilterCurvePoint> points;
    const size_t count = list->arraySize(kMaxCurvePoints);
    for (size_t i = 0; i < count; ++i) points.append(readPoint(list->element(i)));
    return points;
}

std::optional<AgentPlanStepDTO::FrameRange> readRange(const Reader& parent) {
    const auto r = parent.optionalAt("targetRange");
    if (!r) return std::nullopt;
    r->requireObject();
    return AgentPlanStepDTO::FrameRange{r->at("startFrame").integer(), r->at("endFrame").integer()};
}

std::optional<QString> optionalText(const Reader& parent, const char* key) {
    const auto r = parent.optionalAt(key);
    return r ? std::optional(r->string()) : std::nullopt;
}

std::optional<int64_t> optionalInteger(const Reader& parent, const char* key) {
    const auto r = parent.optionalAt(key);
    return r ? std::optional(r->integer()) : std::nullopt;
}

// Each value is read under the path of `params` extended by its key, so a wrong value for "gain"
// is reported at a path ending in ".gain".
QMap<QString, double> readParamObject(const Reader& params) {
    params.requireObject();
    if (params.value().size() > kMaxStepParams)
        params.corrupted(u"%1 parameters, more than the %2 allowed"_qs.arg(params.value().size())
                             .arg(kMaxStepParams));
    QMap<QString, double> out;
    for (auto it = params.value().begin(); it != params.value().end(); ++it)
        out.insert(QString::fromStdString(it.key()),
                   Reader(it.value(), params.path() + u"."_qs + QString::fromStdString(it.key()))
                       .number());
    return out;
}

// The list of {name, value} the schema asks for; on any failure of that form, the object form,
// whose failure is the one reported.
QMap<QString, double> readStepParams(const Reader& step) {
    // A list too long is reported as such, not as the object form's wrong type.
    if (const Reader given = step.at("params"); given.value().is_array())
        given.arraySize(kMaxStepParams);
    // The map is local to the attempt, so pairs read before a failure are dropped with it and
    // never mix with the object form.
    try {
        const Reader list = step.at("params");
        QMap<QString, double> out;
        const size_t count = list.arraySize(kMaxStepParams);
        for (size_t i = 0; i < count; ++i) {
            const Reader pair = list.element(i);
            pair.requireObject();
            // insert() replaces an earlier entry, so of two pairs with the same name the later one
            // counts.
            out.insert(pair.at("name").string(), pair.at("value").number());
        }
        return out;
    } catch (const WireFailure&) {
        return readParamObject(step.at("params"));
    }
}

AgentPlanStepDTO readStep(const Reader& r) {
    r.requireObject();
    AgentPlanStepDTO step;
    step.toolID = r.at("toolID").string();
    step.params = readStepParams(r);
    step.userFacingExplanation = optionalText(r, "userFacingExplanation");
    step.targetRange = readRange(r);
    step.points = readPoints(r);
    step.valueScore = optionalInteger(r, "valueScore");
    return step;
}

// Looks only at the fields that belong to the kind found, so the nulls the schema demands for the
// others do no harm.
AgentResponse::Decision readDecision(const Reader& r) {
    r.requireObject();
    const Reader kindReader = r.at("kind");
    const QString kind = kindReader.string();
    if (kind == u"plan"_qs) {
        const Reader steps = r.at("steps");
        AgentResponse::Plan plan;
        const size_t count = steps.arraySize(kMaxPlanSteps);
        for (size_t i = 0; i < count; ++i) plan.steps.append(readStep(steps.element(i)));
        return plan;
    }
    if (kind == u"continue_plan"_qs) return AgentResponse::ContinuePlan{};
    if (kind == u"finalize"_qs) return AgentResponse::Finalize{optionalText(r, "summary")};
    if (kind == u"rollback"_qs) return AgentResponse::Rollback{r.at("rollbackSteps").integer()};
    if (kind == u"re_analyze"_qs) return AgentResponse::ReAnalyze{};
    // Uses the reader of `kind`, so the failure points at that field. corrupted() must not return,
    // since there is no decision to give back here.
    kindReader.corrupted(u"unknown decision kind '"_qs + kind + u"'"_qs);
}

AgentResponse readResponse(const Reader& r) {
    r.requireObject();
    AgentResponse response{readDecision(r.at("decision")), optionalText(r, "reasoning"),
                           std::nullopt};
    if (const auto c = r.optionalAt("confidence")) response.confidence = c->number();
    return response;
}

AgentSetOverviewResponse readOverview(const Reader& r) {
    r.requireObject();
    AgentSetOverviewResponse overview;
    overview.narrative = r.at("narrative").string();
    const Reader list = r.at("recommendations");
    const size_t count = list.arraySize(kMaxRecommendations);
    for (size_t i = 0; i < count; ++i) {
        // One malformed recommendation throws and so rejects the whole overview. An unknown tool
        // id is no failure here; keepingAllowedTools() filters those.
        const Reader e = list.element(i);
        e.requireObject();
        SetOverviewRecommendation rec;
        rec.toolID = e.at("toolID").string();
        rec.params = readParamObject(e.at("params"));
        rec.rationale = e.at("rationale").string();
        rec.targetRange = readRange(e);
        rec.points = readPoints(e);
        rec.valueScore = optionalInteger(e, "valueScore");
        overview.recommendations.append(rec);
    }
    return overview;
}

// T occurs only in the result type, so callers must name it. Only WireFailure becomes a failed
// Result; other exceptions pass through.
template <typename T, typename F> Result<T, WireFailure> reading(const json& value, F read) {
    try {
        return read(wire::top(value));
    } catch (const WireFailure& failure) {
        return failure;
    }
}

std::optional<json> parse(const QByteArray& bytes) {
    // A reply nested deeper than any real one is refused before the recursive code sees it.
    if (jsonnesting::nestsDeeperThan(std::string_view(bytes.constData(), bytes.size())))
        return std::nullopt;
    // The last argument turns exceptions off, so broken text, or prose around the JSON, gives a
    // discarded value.
    json value = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// Also the answer for a reply nested too deeply, since parse() returns nullopt in both cases.
WireFailure notJSON() {
    return {WireFailure::Kind::corrupted, QString(), u"the text is not JSON"_qs};
}

json paramsObject(const QMap<QString, double>& params) {
    // A default-constructed json is null, so without this an empty map would be written as null
    // and not as {}.
    json out = json::object();
    for (auto it = params.begin(); it != params.end(); ++it) out[it.key().toStdString()] = *it;
    return out;
}

void putOptionalParts(json& out, const std::optional<AgentPlanStepDTO::FrameRange>& range,
                      const std::optional<QList<FilterCurvePoint>>& points,
                      const std::optional<int64_t>& valueScore) {
    // nlohmann::json takes a brace list of pairs that each start with a string as an object, so
    // this yields named members, not nested arrays.
    if (range)
        out["targetRange"] = {{"startFrame", range->startFrame}, {"endFrame", range->endFrame}};
    if (points) {
        json list = json::array();
        for (const FilterCurvePoint& p : *points) list.push_back(toJSON(p));
        out["points"] = list;
    }
    if (valueScore) out["valueScore"] = *valueScore;
}

} // namespace

QString decisionKindText(const AgentResponse::Decision& decision) {
    // Indexed by the variant's index, so the texts must follow the order of its alternatives,
    // which is not the order of the schema's enum. Change both together.
    static const char* const kKinds[] = {"plan", "finalize", "rollback", "continue_plan",
                                         "re_analyze"};
    return QString::fromLatin1(kKinds[decision.index()]);
}

AgentSetOverviewResponse
AgentSetOverviewResponse::keepingAllowedTools(const QSet<QString>& toolIDs) const {
    // Starts a new overview with the same narrative, which thus survives even when no
    // recommendation does. The kept ones stay in the model's order.
    AgentSetOverviewResponse kept{narrative, {}};
    for (const SetOverviewRecommendation& r : recommendations)
        if (toolIDs.contains(r.toolID)) kept.recommendations.append(r);
    return kept;
}

json toJSON(const FilterCurvePoint& point) {
    return {{"freqHz", point.freq}, {"gainDb", point.gainDb}};
}

// Writes params as an object, not as the schema's list of pairs. readStepParams() accepts that
// form too, so planStepFromJSON() can read the result back.
json toJSON(const AgentPlanStepDTO& step) {
    json out = {{"toolID", step.toolID.toStdString()}, {"params", paramsObject(step.params)}};
    if (step.userFacingExplanation)
        out["userFacingExplanation"] = step.userFacingExplanation->toStdString();
    putOptionalParts(out, step.targetRange, step.points, step.valueScore);
    return out;
}

json toJSON(const AgentResponse& response) {
    json decision = {{"kind", decisionKindText(response.decision).toStdString()}};
    // Continue_plan and re_analyze match no branch, as they carry nothing beyond their kind.
    if (const auto* plan = std::get_if<AgentResponse::Plan>(&response.decision)) {
        json steps = json::array();
        for (const AgentPlanStepDTO& s : plan->steps) steps.push_back(toJSON(s));
        decision["steps"] = steps;
    } else if (const auto* fin = std::get_if<AgentResponse::Finalize>(&response.decision)) {
        if (fin->summary) decision["summary"] = fin->summary->toStdString();
    } else if (const auto* back = std::get_if<AgentResponse::Rollback>(&response.decision)) {
        decision["rollbackSteps"] = back->steps;
    }
    json out = {{"decision", decision}};
    if (response.reasoning) out["reasoning"] = response.reasoning->toStdString();
    if (response.confidence) out["confidence"] = *response.confidence;
    return out;
}

json toJSON(const SetOverviewRecommendation& r) {
    json out = {{"toolID", r.toolID.toStdString()},
                {"params", paramsObject(r.params)},
                {"rationale", r.rationale.toStdString()}};
    putOptionalParts(out, r.targetRange, r.points, r.valueScore);
    return out;
}

json toJSON(const AgentSetOverviewResponse& overview) {
    json list = json::array();
    for (const SetOverviewRecommendation& r : overview.recommendations) list.push_back(toJSON(r));
    return {{"narrative", overview.narrative.toStdString()}, {"recommendations", list}};
}

Result<AgentPlanStepDTO, WireFailure> planStepFromJSON(const json& value) {
    return reading<AgentPlanStepDTO>(value, readStep);
}

Result<AgentResponse, WireFailure> responseFromJSON(const json& value) {
    return reading<AgentResponse>(value, readResponse);
}

Result<AgentSetOverviewResponse, WireFailure> overviewFromJSON(const json& value) {
    return reading<AgentSetOverviewResponse>(value, readOverview);
}

// Text that does not parse ends here with notJSON(); valid JSON of the wrong shape fails in
// responseFromJSON(), which reports the field at fault.
Result<AgentResponse, WireFailure> responseFromBytes(const QByteArray& bytes) {
    const auto value = parse(bytes);
    if (!value) return notJSON();
    return responseFromJSON(*value);
}

Result<AgentSetOverviewResponse, WireFailure> overviewFromBytes(const QByteArray& bytes) {
    const auto value = parse(bytes);
    if (!value) return notJSON();
    return overviewFromJSON(*value);
}

} // namespace morrowdale
