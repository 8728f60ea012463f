/*
 * Converts a project's working state to compact JSON text and back. On the way out the record
 * becomes an ordered JSON tree, the tree is searched for numbers JSON cannot express, and only
 * then is it dumped. On the way in the nesting depth is judged on the raw text, the text is
 * parsed, and small checking readers build the record field by field. The readers report trouble
 * by throwing, and decoding turns the exception into a failure, so a caller gets a whole record or
 * none. Keys are spelled out separately in the writers and the readers, so both sides must change
 * together.
 */
#include "core/project_metadata.h"

#include "base/json_nesting.h"
#include "base/mix_check_values.h"

#include <QDateTime>

#include <cmath>
#include <limits>
#include <string>

namespace morrowdale {

namespace {

using ordered_json = nlohmann::ordered_json;
using json = nlohmann::json;

constexpr int64_t kReferenceDateUnixSeconds = 978307200; // 2001-01-01 00:00:00 UTC
// Deeper documents are refused before they reach code that recurses over them.
constexpr int kMaxDepth = 256;
// The most a project may hold, far above what a session makes (an hour's mix check finds a few
// hundred flags, a plan has a handful of steps, notes are a line or two): lists and texts past
// these are a file built to stall the window that shows them, refused with the reason. Flags are
// held to the most a scan publishes.
constexpr size_t kMaxFlags = size_t(kMaxMixFlags);
constexpr size_t kMaxPlanSteps = 200;
constexpr size_t kMaxAdjustments = 256; // of one plan step
constexpr size_t kMaxHistoryEntries = 10'000;
// Counted in UTF-8 bytes, not characters, and inclusive: a text of exactly 65536 bytes still
// reads.
constexpr size_t kMaxTextBytes = 64 * 1024;

// --- Writing ---

// `value` with its objects' keys in the order they are visited; numbers keep their type, so a
// value that is not finite is still found before writing.
ordered_json ordered(const json& value) {
    // The source type keeps its keys sorted, so the agent's objects are written in alphabetical
    // order, while the records built below keep the order in which their keys are assigned.
    if (value.is_object()) {
        ordered_json out = ordered_json::object();
        for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = ordered(it.value());
        return out;
    }
    if (value.is_array()) {
        ordered_json out = ordered_json::array();
        for (const json& item : value) out.push_back(ordered(item));
        return out;
    }
    if (value.is_number_float()) return value.get<double>();
    // Must come before the integer test, which is also true for unsigned values: read as signed,
    // 18446744073709551615 would turn into -1.
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>();
    // JSON null ends here, and so does any kind that has no JSON text, such as binary.
    return nullptr;
}

std::string text(const QString& value) {
    return value.toStdString();
}

// An absent value adds no key at all, which the reader takes as absent again.
template <typename T>
void putOptional(ordered_json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

void putOptionalText(ordered_json& object, const char* key, const std::optional<QString>& value) {
    if (value) object[key] = text(*value);
}

// These spellings are the file format: planStepFrom compares against the same three words, and a
// word it does not know fails the whole record.
const char* stepKindText(AgentPlanStep::Kind kind) {
    switch (kind) {
    case AgentPlanStep::Kind::applyTool:
        return "applyTool";
    case AgentPlanStep::Kind::finalize:
        return "finalize";
    case AgentPlanStep::Kind::rollback:
        return "rollback";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new kind is left out.
    return "applyTool";
}

ordered_json toJSON(const PersistedPlan& plan) {
    ordered_json out = ordered_json::object();
    out["turn"] = plan.turn;
    putOptionalText(out, "reasoning", plan.reasoning);
    putOptional(out, "confidence", plan.confidence);
    out["currentIndex"] = plan.currentIndex;
    ordered_json steps = ordered_json::array();
    for (const PersistedPlanStep& step : plan.steps) {
        ordered_json item = ordered_json::object();
        item["kind"] = stepKindText(step.kind);
        item["step"] = ordered(step.step);
        ordered_json adjustments = ordered_json::array();
        for (const QString& a : step.adjustments) adjustments.push_back(text(a));
        item["adjustments"] = std::move(adjustments);
        steps.push_back(std::move(item));
    }
    out["steps"] = std::move(steps);
    return out;
}

ordered_json toJSON(const ProjectMetadata& m) {
    ordered_json out = ordered_json::object();
    out["savedAt"] = m.savedAt;
    putOptionalText(out, "sourceFilename", m.sourceFilename);
    ordered_json goal = ordered_json::object();
    goal["target"] = text(m.goal.target);
    putOptional(goal, "targetLUFS", m.goal.targetLUFS);
    putOptionalText(goal, "notes", m.goal.notes);
    out["goal"] = std::move(goal);
    out["editCursorFrame"] = m.editCursorFrame;
    // nlohmann reads a braced list of pairs that each begin with a string as an object, so this
    // gives {"startFrame": …, "endFrame": …} and not an array of arrays. The viewport and the mix
    // check rely on the same rule.
    if (m.selection)
        out["selection"] = {{"startFrame", m.selection->startFrame},
                            {"endFrame", m.selection->endFrame}};
    out["viewport"] = {{"startFrame", m.viewport.startFrame},
                       {"framesPerPixel", m.viewport.framesPerPixel}};
    if (m.history) out["history"] = ordered(*m.history);
    if (m.setOverview) out["setOverview"] = ordered(*m.setOverview);
    if (m.plan) out["plan"] = toJSON(*m.plan);
    if (m.mixCheck)
        out["mixCheck"] = {{"flags", ordered(m.mixCheck->flags)}, {"current", m.mixCheck->current}};
    // The conversion belongs to TrackMetadata itself, found by nlohmann through its to_json;
    // reading goes back through get in metadataFrom.
    if (m.trackTags) out["trackTags"] = *m.trackTags;
    return out;
}

// The path of the first number that is not finite, if any: JSON has no text for it.
template <typename Json>
std::optional<std::string> firstNonFinite(const Json& value, const std::string& path) {
    // The library would write NaN or an infinity as null without complaint. The reader would then
    // take an optional number as absent and a required one as missing, so the value has to be
    // caught before dumping.
    if (value.is_number_float() && !std::isfinite(value.template get<double>())) return path;
    if (value.is_object()) {
        // The search goes depth first and stops at the first hit. Starting from an empty path, a
        // bad loudness target is reported as ".goal.targetLUFS" and a bad number in the fourth
        // flag as ".mixCheck.flags[3]" followed by its key.
        for (auto it = value.begin(); it != value.end(); ++it)
            if (auto found = firstNonFinite(it.value(), path + "." + it.key())) return found;
    } else if (value.is_array()) {
        for (size_t i = 0; i < value.size(); ++i)
            if (auto found = firstNonFinite(value[i], path + "[" + std::to_string(i) + "]"))
                return found;
    }
    return std::nullopt;
}

// --- Reading ---

[[noreturn]] void shapeError(const std::string& message) {
    // Uses the library's own exception type, so a wrong shape and a wrong type found by nlohmann
    // arrive at the same catch, and exceptionText strips the same kind of prefix from both.
    throw json::type_error::create(302, message, nullptr);
}

// The value under `key`, or null when it is missing or null.
const json* optionalAt(const json& object, const char* key) {
    // On a value that is not an object, find returns end, so the key would merely look missing.
    // Callers therefore run objectValue first to get the right message. The returned pointer leads
    // into `object` and is good only while that lives unchanged.
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// A key that is present but null counts as missing, because the lookup goes through optionalAt.
// The reference points into `object`; nothing is copied.
const json& requiredAt(const json& object, const char* key, const std::string& where) {
    const json* value = optionalAt(object, key);
    if (!value) shapeError("missing key \"" + std::string(key) + "\" in " + where);
    return *value;
}

// Returns its argument, so a check can wrap a lookup in one expression. The reference is only as
// durable as the value passed in.
const json& objectValue(const json& value, const std::string& what) {
    if (!value.is_object()) shapeError(what + " must be an object, not " + value.type_name());
    return value;
}

int64_t integerValue(const json& value, const std::string& what) {
    // The parser stores a non-negative whole number as unsigned, so it can exceed the signed
    // range: 9223372036854775807 passes, 9223372036854775808 is refused instead of wrapping to a
    // negative frame.
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() &&
            value.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
            shapeError(what + " does not fit a 64-bit integer");
        return value.get<int64_t>();
    }
    if (value.is_number_float()) {
        // A whole number written with a fraction part (2.0) reads; anything else does not.
        const double d = value.get<double>();
        // The bounds are -2^63, which fits, and 2^63, which does not, hence >= on one side and <
        // on the other. The largest int64 has no exact double and would round up to 2^63, and
        // converting that would be undefined. So 2.0 gives 2, while 2.5 and 1e19 are refused.
        if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return static_cast<int64_t>(d);
        shapeError(what + " must be a whole number that fits 64 bits");
    }
    shapeError(what + " must be an integer, not " + value.type_name());
}

double numberValue(const json& value, const std::string& what) {
    if (!value.is_number()) shapeError(what + " must be a number, not " + value.type_name());
    // Whole numbers are accepted too, so a tempo or time written as 128 reads as 128.0.
    return value.get<double>();
}

QString textValue(const json& value, const std::string& what) {
    if (!value.is_string()) shapeError(what + " must be a string, not " + value.type_name());
    const std::string& text = value.get_ref<const std::string&>();
    // The size is checked before the conversion to QString, so an oversized text is refused
    // without being copied.
    if (text.size() > kMaxTextBytes)
        shapeError(what + " is a text of " + std::to_string(text.size()) +
                   " bytes, more than the " + std::to_string(kMaxTextBytes) +
                   " a project may hold");
    return QString::fromStdString(text);
}

bool boolValue(const json& value, const std::string& what) {
    if (!value.is_boolean()) shapeError(what + " must be a boolean, not " + value.type_name());
    return value.get<bool>();
}

// The limit is inclusive: with 200 plan steps allowed, 200 read and 201 are refused. The check
// comes before any caller walks the entries.
const json& arrayValue(const json& value, const std::string& what, size_t most) {
    if (!value.is_array()) shapeError(what + " must be an array, not " + value.type_name());
    if (value.size() > most)
        shapeError(what + " holds " + std::to_string(value.size()) + " entries, more than the " +
                   std::to_string(most) + " a project may hold");
    return value;
}

// Absence is forgiven but a wrong type is not: a missing or null key gives nullopt, while a number
// under the same key fails the record.
std::optional<QString> optionalText(const json& object, const char* key, const std::string& where) {
    const json* value = optionalAt(object, key);
    if (!value) return std::nullopt;
    return textValue(*value, where + "." + key);
}

std::optional<double> optionalNumber(const json& object, const char* key,
                                     const std::string& where) {
    const json* value = optionalAt(object, key);
    if (!value) return std::nullopt;
    return numberValue(*value, where + "." + key);
}

PersistedPlanStep planStepFrom(const json& value, const std::string& where) {
    objectValue(value, where);
    PersistedPlanStep step;
    const QString kind = textValue(requiredAt(value, "kind", where), where + ".kind");
    // The match is exact and case-sensitive. An unknown kind is an error, not a fallback to
    // applyTool, so a step is never read as something it did not say.
    if (kind == u"applyTool"_qs)
        step.kind = AgentPlanStep::Kind::applyTool;
    else if (kind == u"finalize"_qs)
        step.kind = AgentPlanStep::Kind::finalize;
    else if (kind == u"rollback"_qs)
        step.kind = AgentPlanStep::Kind::rollback;
    else
        shapeError(where + ".kind \"" + kind.toStdString() + "\" is not a plan step kind");
    // Only the outer shape is checked; the contents are copied unchanged for the agent to
    // interpret.
    step.step = objectValue(requiredAt(value, "step", where), where + ".step");
    const json& adjustments = arrayValue(requiredAt(value, "adjustments", where),
                                         where + ".adjustments", kMaxAdjustments);
    for (const json& a : adjustments) step.adjustments.append(textValue(a, where + ".adjustments"));
    return step;
}

PersistedPlan planFrom(const json& value) {
    const std::string where = "plan";
    objectValue(value, where);
    PersistedPlan plan;
    plan.turn = integerValue(requiredAt(value, "turn", where), "plan.turn");
    plan.reasoning = optionalText(value, "reasoning", where);
    plan.confidence = optionalNumber(value, "confidence", where);
    plan.currentIndex = integerValue(requiredAt(value, "currentIndex", where), "plan.currentIndex");
    const json& steps = arrayValue(requiredAt(value, "steps", where), "plan.steps", kMaxPlanSteps);
    // The index goes into the path, so an error in the third step names "plan.steps[2]".
    for (size_t i = 0; i < steps.size(); ++i)
        plan.steps.append(planStepFrom(steps[i], "plan.steps[" + std::to_string(i) + "]"));
    return plan;
}

// Fields are read in the order they are written, and the first problem throws, so the message
// names that one only. Everything is copied out of `root`, which lets the caller pass a temporary.
ProjectMetadata metadataFrom(const json& root) {
    const std::string where = "the project metadata";
    objectValue(root, where);
    ProjectMetadata m;
    m.savedAt = numberValue(requiredAt(root, "savedAt", where), "savedAt");
    m.sourceFilename = optionalText(root, "sourceFilename", where);

    const json& goal = objectValue(requiredAt(root, "goal", where), "goal");
    m.goal.target = textValue(requiredAt(goal, "target", "goal"), "goal.target");
    m.goal.targetLUFS = optionalNumber(goal, "targetLUFS", "goal");
    m.goal.notes = optionalText(goal, "notes", "goal");

    m.editCursorFrame = integerValue(requiredAt(root, "editCursorFrame", where), "editCursorFrame");
    // The selection as a whole is optional, but once it is there both of its ends are required.
    if (const json* selection = optionalAt(root, "selection")) {
        objectValue(*selection, "selection");
        m.selection = PersistedSelection{
            integerValue(requiredAt(*selection, "startFrame", "selection"), "selection.startFrame"),
            integerValue(requiredAt(*selection, "endFrame", "selection"), "selection.endFrame")};
    }
    const json& viewport = objectValue(requiredAt(root, "viewport", where), "viewport");
    m.viewport.startFrame =
        integerValue(requiredAt(viewport, "startFrame", "viewport"), "viewport.startFrame");
    m.viewport.framesPerPixel =
        numberValue(requiredAt(viewport, "framesPerPixel", "viewport"), "viewport.framesPerPixel");

    if (const json* history = optionalAt(root, "history")) {
        // The entries are checked before the array is copied, so a refused history costs no copy.
        for (const json& entry : arrayValue(*history, "history", kMaxHistoryEntries))
            objectValue(entry, "a history entry");
        m.history = *history;
    }
    if (const json* overview = optionalAt(root, "setOverview"))
        m.setOverview = objectValue(*overview, "setOverview");
    if (const json* plan = optionalAt(root, "plan")) m.plan = planFrom(*plan);
    if (const json* mixCheck = optionalAt(root, "mixCheck")) {
        objectValue(*mixCheck, "mixCheck");
        PersistedMixCheck check;
        check.flags =
            arrayValue(requiredAt(*mixCheck, "flags", "mixCheck"), "mixCheck.flags", kMaxFlags);
        for (const json& flag : check.flags) objectValue(flag, "a flag");
        check.current = boolValue(requiredAt(*mixCheck, "current", "mixCheck"), "mixCheck.current");
        // Stored only after both fields have passed. A present check with an empty flag list stays
        // distinct from no check at all.
        m.mixCheck = std::move(check);
    }
    if (const json* tags = optionalAt(root, "trackTags")) m.trackTags = tags->get<TrackMetadata>();
    return m;
}

// nlohmann's messages start with "[json.exception.<kind>.<id>] ": the user sees the rest.
QString exceptionText(const std::exception& e) {
    std::string message = e.what();
    // Text from other exceptions has no such prefix and passes through whole.
    // "[json.exception.type_error.302] goal must be an object, not array" becomes "goal must be an
    // object, not array".
    if (message.rfind("[json.exception.", 0) == 0) {
        const size_t end = message.find("] ");
        if (end != std::string::npos) message.erase(0, end + 2);
    }
    return QString::fromStdString(message);
}

} // namespace

Result<QByteArray, Failure> encodeProjectMetadata(const ProjectMetadata& metadata) {
    const ordered_json document = toJSON(metadata);
    if (auto path = firstNonFinite(document, ""))
        return Failure{u"Unable to encode a number that is not finite as JSON (at %1)."_qs.arg(
            QString::fromStdString(path->empty() ? std::string(".") : *path))};
    // Dumping can still throw after the number check, for example on a string in the carried JSON
    // that is not valid UTF-8.
    try {
        const std::string text = document.dump();
        return QByteArray(text.data(), qsizetype(text.size()));
    } catch (const std::exception& e) {
        return Failure{exceptionText(e)};
    }
}

Result<ProjectMetadata, Failure> decodeProjectMetadata(QByteArrayView text) {
    try {
        // Judged before parsing: the parser's own callback would do it, but takes time
        // quadratic in the length of an array of objects (a long flag list).
        if (jsonnesting::nestsDeeperThan(std::string_view(text.data(), size_t(text.size())),
                                         kMaxDepth))
            shapeError("the metadata is nested too deeply");
        // Empty or malformed text makes the parser throw, which ends in the catch below like any
        // shape error.
        return metadataFrom(json::parse(text.begin(), text.end()));
    } catch (const std::exception& e) {
        return Failure{exceptionText(e)};
    }
}

// Wall-clock time with millisecond resolution, so it can step back when the system clock is set. A
// Unix time of 978307201500 ms gives 1.5.
double projectTimeNow() {
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0 -
           static_cast<double>(kReferenceDateUnixSeconds);
}

} // namespace morrowdale
