// The agent's tool catalogue, the validation every tool call passes, and the plan model with its
// saved form. The catalogue is compared with a table written out apart from the code.
#include "agent/persisted_plan.h"
#include "agent/schema_validator.h"
#include "agent/tool_catalogue.h"

#include "agent_golden.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace morrowdale;
using nlohmann::json;

namespace {

// Unwraps a result that should have passed. A failure is recorded with its description and an
// empty Validated returned, so the test goes on and reports its other mismatches instead of ending
// in the exception std::get would throw.
SchemaValidator::Validated
validOrFail(const std::variant<SchemaValidator::Validated, SchemaValidator::Failure>& result) {
    if (const auto* f = std::get_if<SchemaValidator::Failure>(&result))
        ADD_FAILURE() << f->description().toStdString();
    return std::holds_alternative<SchemaValidator::Validated>(result)
               ? std::get<SchemaValidator::Validated>(result)
               : SchemaValidator::Validated{};
}

// The counterpart for results that should be refused: a wrongly accepted call is recorded, and a
// default Failure lets the checks after it run.
SchemaValidator::Failure
failureOf(const std::variant<SchemaValidator::Validated, SchemaValidator::Failure>& result) {
    EXPECT_TRUE(std::holds_alternative<SchemaValidator::Failure>(result));
    return std::holds_alternative<SchemaValidator::Failure>(result)
               ? std::get<SchemaValidator::Failure>(result)
               : SchemaValidator::Failure{};
}

// Reads the literal as UTF-8, which the arrow in the expected notes needs.
QString s(const char* text) {
    return QString::fromUtf8(text);
}

} // namespace

// The JSON arrays compare element by element, so moving a tool within the catalogue fails here;
// the order of keys inside an object does not matter to json's comparison.
TEST(ToolCatalogue, MatchesTheWrittenTableInOrder) {
    const json expected = json::parse(apptest::agentGolden("tool_catalogue.json").toStdString());
    json actual = json::array();
    for (const ToolDefinition& t : ToolDefinition::catalogue()) actual.push_back(t.toJSON());
    EXPECT_EQ(actual, expected);
    // These literals hold apart from the table, so a tool dropped from both the code and the
    // golden file is still noticed.
    ASSERT_EQ(ToolDefinition::allIDs().size(), 15);
    EXPECT_EQ(ToolDefinition::allIDs().front(), s("apply_high_pass"));
    EXPECT_EQ(ToolDefinition::allIDs().back(), s("finalize_session"));
}

TEST(ToolCatalogue, LooksUpExactIdsAndRoundTripsItsKeyedForm) {
    const auto limiter = ToolDefinition::lookup(s("apply_limiter"));
    ASSERT_TRUE(limiter);
    EXPECT_EQ(limiter->displayName, s("Brickwall limiter"));
    ASSERT_EQ(limiter->params.size(), 4);
    EXPECT_EQ(limiter->params[2].id, s("input_gain_db"));
    // Lookup is by exact ID: another case, an empty string and a shortened name find nothing.
    for (const char* id : {"Apply_Limiter", "", "normalize"})
        EXPECT_FALSE(ToolDefinition::lookup(s(id))) << id;

    // Goes through JSON and back for the tool as a whole and for its parameters singly, so a field
    // lost on the way shows up as an inequality.
    for (const ToolDefinition& t : ToolDefinition::catalogue()) {
        EXPECT_EQ(ToolDefinition::fromJSON(t.toJSON()), t);
        for (const ToolParam& p : t.params) EXPECT_EQ(ToolParam::fromJSON(p.toJSON()), p);
    }
    // Starts from a valid parameter and spoils one field, so the refusal can come only from the
    // unknown scale.
    json bad = limiter->params[0].toJSON();
    bad["scale"] = "cubic";
    EXPECT_FALSE(ToolParam::fromJSON(bad));
}

// Every parameter of every tool, below, above and inside its bounds and absent, from the
// written table rather than the code's own.
TEST(SchemaValidator, ClampsEveryParameterOfEveryToolToItsWrittenBounds) {
    const json table = json::parse(apptest::agentGolden("tool_catalogue.json").toStdString());
    for (const json& tool : table) {
        const QString id = QString::fromStdString(tool["id"].get<std::string>());
        // finalize_session is left out of the midpoint check because its values are moved to
        // settings the export offers, and a midpoint need not be one of them.
        const bool finalize = id == s("finalize_session");
        for (const json& p : tool["params"]) {
            const QString key = QString::fromStdString(p["id"].get<std::string>());
            const double lower = p["lower"], upper = p["upper"], def = p["defaultValue"];
            // One whole unit outside the bound is far enough to count as a real change and leave a
            // note; the parameter must land exactly on the bound.
            const auto below =
                validOrFail(SchemaValidator::validate(id, QMap<QString, double>{{key, lower - 1}}));
            EXPECT_EQ(below.params.value(key), lower)
                << id.toStdString() << " " << key.toStdString();
            // An assertion rather than an expectation, since the next line reads the first note.
            ASSERT_GE(below.adjustments.size(), 1);
            EXPECT_TRUE(below.adjustments[0].endsWith(s(" (clamped to bounds)")));
            const auto above =
                validOrFail(SchemaValidator::validate(id, QMap<QString, double>{{key, upper + 1}}));
            EXPECT_EQ(above.params.value(key), upper)
                << id.toStdString() << " " << key.toStdString();
            // A missing parameter takes its default silently: notes are for values the caller gave
            // and the validator changed.
            const auto absent = validOrFail(SchemaValidator::validate(id, QMap<QString, double>{}));
            EXPECT_EQ(absent.params.value(key), def);
            EXPECT_TRUE(absent.adjustments.isEmpty());
            if (!finalize) {
                const double mid = (lower + upper) / 2;
                const auto inside =
                    validOrFail(SchemaValidator::validate(id, QMap<QString, double>{{key, mid}}));
                EXPECT_EQ(inside.params.value(key), mid);
                EXPECT_TRUE(inside.adjustments.isEmpty());
            }
            // Infinities are refused like NaN and not clamped, although a bound lies in their
            // direction.
            for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity()}) {
                const auto f =
                    failureOf(SchemaValidator::validate(id, QMap<QString, double>{{key, bad}}));
                EXPECT_EQ(f.kind, SchemaValidator::Failure::Kind::paramNotANumber);
                EXPECT_EQ(f.first, key);
            }
        }
        // A name the tool does not take is refused, never dropped for the default to run.
        const auto stray =
            failureOf(SchemaValidator::validate(id, QMap<QString, double>{{s("zzz"), 1}}));
        // For this kind of failure, first holds the offending name and second the tool's ID.
        EXPECT_EQ(stray.kind, SchemaValidator::Failure::Kind::unknownParam) << id.toStdString();
        EXPECT_EQ(stray.first, s("zzz"));
        EXPECT_EQ(stray.second, id);
    }
}

TEST(SchemaValidator, WritesItsNotesAndFailuresInTheirExactWords) {
    const auto hp = validOrFail(
        SchemaValidator::validate(s("apply_high_pass"), QMap<QString, double>{{s("freq"), 600}}));
    // The cutoff of 600 comes down to 500, while q, which was not given, is filled in as 0.707
    // without adding a note.
    EXPECT_EQ(hp.params, (QMap<QString, double>{{s("freq"), 500}, {s("q"), 0.707}}));
    EXPECT_EQ(hp.adjustments, QList<QString>{s("Cutoff 600.0 Hz → 500.0 Hz (clamped to bounds)")});
    const auto q = validOrFail(
        SchemaValidator::validate(s("apply_high_pass"), QMap<QString, double>{{s("q"), 3}}));
    // Q has no unit, so two spaces follow each number where a unit would otherwise stand; the
    // expected text keeps them.
    EXPECT_EQ(q.adjustments, QList<QString>{s("Q 3.0  → 2.0  (clamped to bounds)")});
    // The value is pulled back to exactly 18, but a difference this small is not worth a note to
    // the user.
    const auto near = validOrFail(
        SchemaValidator::validate(s("trim_gain"), QMap<QString, double>{{s("db"), 18.0000000001}}));
    EXPECT_EQ(near.params.value(s("db")), 18.0);
    EXPECT_TRUE(near.adjustments.isEmpty());
    // All four values are out of bounds. A QMap walks its keys alphabetically, which would put
    // attack first; the notes instead run from Threshold to Release.
    const auto comp = validOrFail(SchemaValidator::validate(
        s("apply_compressor"),
        QMap<QString, double>{
            {s("threshold"), 5}, {s("ratio"), 20}, {s("attack"), 0}, {s("release"), 900}}));
    ASSERT_EQ(comp.adjustments.size(), 4);
    EXPECT_TRUE(comp.adjustments[0].startsWith(s("Threshold")));
    EXPECT_TRUE(comp.adjustments[3].startsWith(s("Release")));
    // This tool shapes sound through curve points, which checkPoints examines separately, so a
    // call with no numeric parameters is valid here.
    EXPECT_TRUE(
        validOrFail(SchemaValidator::validate(s("filter_curve_eq"), QMap<QString, double>{}))
            .params.isEmpty());

    // The message lists the valid IDs in catalogue order, built here from allIDs() so that a new
    // tool does not break the wording check.
    const auto unknown =
        failureOf(SchemaValidator::validate(s("apply_reverb"), QMap<QString, double>{}));
    EXPECT_EQ(unknown.description(), s("Unknown tool 'apply_reverb'. Valid IDs: ") +
                                         ToolDefinition::allIDs().join(s(", ")) + s("."));
    // The QVariant form takes values that have not been shown to be numbers yet, and the failure
    // quotes the text it was given.
    const auto text = failureOf(
        SchemaValidator::validate(s("trim_gain"), QMap<QString, QVariant>{{s("db"), s("loud")}}));
    EXPECT_EQ(text.description(), s("Param 'db' must be a number; got 'loud'."));
    // db is acceptable, so the failure must name mood and not the first key in the map.
    const auto foreign = failureOf(SchemaValidator::validate(
        s("trim_gain"), QMap<QString, QVariant>{{s("db"), -3}, {s("mood"), s("x")}}));
    EXPECT_EQ(foreign.first, s("mood"));
    // A misspelt name names itself and what the tool takes; a rollback's count is its own.
    const struct {
        const char* tool;
        const char* name;
        const char* text;
    } strays[] = {
        {"apply_loudness_normalize", "targetLUFS",
         "Unknown parameter 'targetLUFS' for 'apply_loudness_normalize' (accepted: target_lufs, "
         "true_peak_db)."},
        {"filter_curve_eq", "gain",
         "Unknown parameter 'gain' for 'filter_curve_eq' (it takes no parameters)."},
        {"rollback_last_step", "count",
         "Unknown parameter 'count' for 'rollback_last_step' (accepted: steps)."},
    };
    // The text has two forms: a list of accepted names, or a remark that the tool takes none.
    for (const auto& c : strays) {
        const auto f =
            failureOf(SchemaValidator::validate(s(c.tool), QMap<QString, double>{{s(c.name), -9}}));
        EXPECT_EQ(f.kind, SchemaValidator::Failure::Kind::unknownParam) << c.tool;
        EXPECT_EQ(f.description(), s(c.text));
    }
    // The count comes back unchanged, with nothing else filled in beside it.
    EXPECT_EQ(validOrFail(SchemaValidator::validate(s("rollback_last_step"),
                                                    QMap<QString, double>{{s("steps"), 2}}))
                  .params,
              (QMap<QString, double>{{s("steps"), 2}}));
    // A NaN in the numeric form gives the same sentence as text does, written out as 'nan'.
    EXPECT_EQ(failureOf(SchemaValidator::validate(s("trim_gain"),
                                                  QMap<QString, double>{{s("db"), std::nan("")}}))
                  .description(),
              s("Param 'db' must be a number; got 'nan'."));
}

TEST(SchemaValidator, MovesFinalizeSettingsToOnesTheExportOffers) {
    // None of the four is an offered setting, though each has one to go to: 0.4 becomes 0, 23
    // becomes 24, 170 becomes 192 and 1.6 becomes 2.
    const auto v = validOrFail(SchemaValidator::validate(
        s("finalize_session"),
        QMap<QString, double>{
            {s("format"), 0.4}, {s("wav_bits"), 23}, {s("mp3_kbps"), 170}, {s("channels"), 1.6}}));
    EXPECT_EQ(
        v.params,
        (QMap<QString, double>{
            {s("format"), 0}, {s("wav_bits"), 24}, {s("mp3_kbps"), 192}, {s("channels"), 2}}));
    // One note for each moved value. The WAV depth comes second, so these notes do not follow the
    // map's alphabetical keys either.
    EXPECT_EQ(v.adjustments.size(), 4);
    EXPECT_EQ(v.adjustments[1], s("WAV depth 23.0 bit → 24.0 bit (nearest export setting)"));
    // Omitted settings keep their defaults and are not moved: wav_bits stays 0 instead of going to
    // a real depth such as 24.
    const auto standard =
        validOrFail(SchemaValidator::validate(s("finalize_session"), QMap<QString, double>{}));
    EXPECT_EQ(standard.params,
              (QMap<QString, double>{
                  {s("format"), -1}, {s("wav_bits"), 0}, {s("mp3_kbps"), -1}, {s("channels"), 0}}));
}

TEST(SchemaValidator, ChecksCurvePointsAgainstTheAudio) {
    // A sample rate and a length in frames. They set the limits the cases probe: Nyquist is 22050
    // Hz, so 22051 fails, and the last frame is 999, so 1000 fails.
    const SchemaValidator::AudioExtent audio{44100, 1000};
    // The first number of a pair is a frequency for the EQ curve and a frame for the gain
    // envelope; the second is the gain in dB.
    auto points = [](std::initializer_list<std::pair<double, double>> list) {
        QList<FilterCurvePoint> out;
        for (const auto& [f, g] : list) out.append({f, g});
        return out;
    };
    const double nan = std::nan("");
    struct Case {
        const char* tool;
        QList<FilterCurvePoint> points;
        bool ok;
    };
    // 25 points from 100 to 124 Hz, rising and flat at 0 dB, so that their number is what gets
    // them refused.
    QList<FilterCurvePoint> many;
    for (int i = 0; i < 25; ++i) many.append({100.0 + i, 0});
    // Refused cases sit beside accepted ones that differ in the limit being tested. trim_gain
    // takes no points, so an empty list passes and a well-formed one does not.
    const Case cases[] = {
        {"filter_curve_eq", points({{30, -2}, {16000, 1}}), true},
        {"filter_curve_eq", points({{30, -2}}), false},             // too few
        {"filter_curve_eq", many, false},                           // too many
        {"filter_curve_eq", points({{5, 0}, {200, 0}}), false},     // below 10 Hz
        {"filter_curve_eq", points({{200, 0}, {22051, 0}}), false}, // above Nyquist
        {"filter_curve_eq", points({{200, 0}, {400, -30}}), false}, // beyond -24 dB
        {"filter_curve_eq", points({{200, nan}, {400, 0}}), false}, // not finite
        {"apply_gain_envelope", points({{0, 0}, {999, -6}}), true},
        {"apply_gain_envelope", points({{0, 0}, {1000, -6}}), false}, // past the last frame
        {"apply_gain_envelope", points({{-1, 0}, {10, 0}}), false},
        {"trim_gain", {}, true},
        {"trim_gain", points({{100, 0}, {200, 0}}), false},
    };
    for (const Case& c : cases) {
        // An empty result means the points passed, hence the negation.
        const auto failure = SchemaValidator::checkPoints(s(c.tool), c.points, audio);
        EXPECT_EQ(!failure, c.ok) << c.tool << " " << c.points.size()
                                  << (failure ? failure->description().toStdString() : "");
    }
}

TEST(AgentPlan, UpcomingStepsAndStateLabels) {
    AgentPlan plan;
    // With three steps and the index at 0, two are upcoming: the current step is not counted. At
    // index 2, the last step, none are left.
    plan.steps = {AgentPlanStep{}, AgentPlanStep{}, AgentPlanStep{}};
    EXPECT_EQ(plan.upcomingSteps().size(), 2);
    plan.currentIndex = 2;
    EXPECT_TRUE(plan.upcomingSteps().isEmpty());
    // The plain label always says Claude for this state; the display label puts in the name of the
    // provider it is given.
    EXPECT_EQ(agentStateLabel(agent_state::RequestingPlan{3}), s("asking Claude (turn 3)"));
    EXPECT_EQ(agentStateDisplayLabel(agent_state::RequestingPlan{3}, s("Gemini CLI")),
              s("asking Gemini CLI (turn 3)"));
    EXPECT_EQ(agentStateLabel(agent_state::ApplyingTool{2, s("trim_gain")}),
              s("applying trim_gain"));
    // b starts as a full copy, and only its id then changes, so the id must take part in equality.
    // The round-trip test below relies on that when it copies ids across.
    AgentPlanStep a, b = a;
    b.id = QUuid::createUuid();
    EXPECT_NE(a, b);
}

TEST(AgentPlan, SavesAndRestoresEveryFieldWithFreshIds) {
    // Each step carries something the others lack: a range with a score and a note, curve points,
    // finalize settings, and a rollback count.
    AgentPlan plan;
    plan.reasoning = s("loud first");
    plan.confidence = 0.8;
    AgentPlanStep norm;
    norm.toolID = s("apply_loudness_normalize");
    norm.params = {{s("target_lufs"), -14}, {s("true_peak_db"), -1}};
    norm.userFacingExplanation = s("Reach the target.");
    norm.adjustments = {s("note")};
    norm.targetRange = std::pair<int64_t, int64_t>{1000, 5000};
    norm.valueScore = 80;
    AgentPlanStep curve;
    curve.toolID = s("filter_curve_eq");
    curve.points = {{60, -1}, {12000, 1.5}};
    AgentPlanStep fin;
    fin.kind = AgentPlanStep::Kind::finalize;
    fin.toolID = s("finalize_session");
    fin.params = {{s("format"), 0}, {s("wav_bits"), 24}, {s("mp3_kbps"), -1}, {s("channels"), 2}};
    // A rollback's count is no catalogue parameter, and survives all the same.
    AgentPlanStep back;
    back.kind = AgentPlanStep::Kind::rollback;
    back.toolID = s("rollback_last_step");
    back.params = {{s("steps"), 2}};
    plan.steps = {norm, curve, fin, back};
    plan.currentIndex = 1;

    // The turn number is no part of the plan, so it is passed in and stored beside it.
    const PersistedPlan saved = toPersisted(plan, 4);
    EXPECT_EQ(saved.turn, 4);
    // The pair of frames is saved under names, and a step without a range leaves the key out
    // altogether, as the finalize step shows.
    EXPECT_EQ(saved.steps[0].step["targetRange"], (json{{"startFrame", 1000}, {"endFrame", 5000}}));
    EXPECT_EQ(saved.steps[2].step["points"], json::array()); // always present
    EXPECT_FALSE(saved.steps[2].step.contains("targetRange"));

    // Saved steps are checked against this audio. The range 1000 to 5000 lies within 100000 frames
    // and the 12000 Hz point below the 24000 Hz Nyquist limit, so nothing is dropped and no note
    // is made.
    const RestoredPlan restored = fromPersisted(saved, {48000, 100000});
    ASSERT_TRUE(restored.plan);
    EXPECT_TRUE(restored.notes.isEmpty());
    EXPECT_NE(restored.plan->id, plan.id);
    ASSERT_EQ(restored.plan->steps.size(), 4);
    for (int i = 0; i < 4; ++i) {
        // The restored step has a new id, so the old one is copied over it first; the remaining
        // fields are then compared in a single equality.
        AgentPlanStep back = restored.plan->steps[i];
        EXPECT_NE(back.id, plan.steps[i].id);
        back.id = plan.steps[i].id;
        EXPECT_EQ(back, plan.steps[i]) << i;
    }
    EXPECT_EQ(restored.plan->currentIndex, 1);
    EXPECT_EQ(restored.plan->reasoning, plan.reasoning);
}

// A saved plan is read as warily as a model's reply: what fails is dropped with a note and the
// index follows the steps that are left.
TEST(AgentPlan, RestoreDropsStepsThatDoNotCheckOut) {
    // Builds a saved step from loose JSON, so a case can hold what a plan made in code would not.
    // The kind defaults to applyTool, which is why the first finalize_session below is of the
    // wrong kind.
    auto saved = [](const char* tool, json params,
                    AgentPlanStep::Kind kind = AgentPlanStep::Kind::applyTool) {
        return PersistedPlanStep{kind, json{{"toolID", tool}, {"params", params}}, {}};
    };
    PersistedPlan plan;
    // Eight steps, of which the third and the last survive. The one with a targetRange has valid
    // parameters and falls because its range starts at 500 and ends at 100.
    plan.steps = {
        saved("apply_reverb", json::object()),     // unknown tool
        saved("trim_gain", {{"db", "loud"}}),      // not a number
        saved("trim_gain", {{"db", 40}}),          // clamped, kept
        saved("finalize_session", json::object()), // wrong kind
        PersistedPlanStep{
            AgentPlanStep::Kind::applyTool, json{{"params", json::object()}}, {}}, // no tool
        saved("filter_curve_eq", json::object()),                                  // no points
        PersistedPlanStep{AgentPlanStep::Kind::applyTool,
                          json{{"toolID", "trim_gain"},
                               {"params", json::object()},
                               {"targetRange", {{"startFrame", 500}, {"endFrame", 100}}}},
                          {}},
        saved("finalize_session", json::object(), AgentPlanStep::Kind::finalize),
    };
    // Points at the finalize step, the last of the eight.
    plan.currentIndex = 7;
    const RestoredPlan restored = fromPersisted(plan, {48000, 1000});
    ASSERT_TRUE(restored.plan);
    ASSERT_EQ(restored.plan->steps.size(), 2);
    // One note for each dropped step. The clamped gain adds none here: 40 becomes 18 and is
    // recorded in that step's own adjustments.
    EXPECT_EQ(restored.notes.size(), 6);
    EXPECT_EQ(restored.plan->steps[0].params.value(s("db")), 18.0);
    EXPECT_EQ(restored.plan->steps[0].adjustments.size(), 1);
    // Of the seven steps before the saved index one is left, so 7 becomes 1.
    EXPECT_EQ(restored.plan->currentIndex, 1); // the finalize step, as saved

    // An index past the end comes back as 2, the number of steps left, which is one past the last
    // step. That adds a seventh note, so code that reads the current step must check the index
    // first.
    plan.currentIndex = 40;
    const RestoredPlan beyond = fromPersisted(plan, {48000, 1000});
    EXPECT_EQ(beyond.plan->currentIndex, 2);
    EXPECT_EQ(beyond.notes.size(), 7);
    // A saved plan with no steps restores to no plan, not to an empty one.
    EXPECT_FALSE(fromPersisted(PersistedPlan{}, {48000, 1000}).plan);
}
