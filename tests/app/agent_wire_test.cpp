// The JSON the agent sends to the model and reads back: requests, history entries, decision
// replies, Track Overviews and goals, with every failure class of the readers.
#include "agent/agent_reply.h"
#include "agent/agent_request.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace morrowdale;
using nlohmann::json;

namespace {

// The case tables hold plain C strings; this turns them into QString so they compare with paths,
// details and map keys.
QString s(const char* text) {
    return QString::fromUtf8(text);
}

// The sample peak (-1.2) and true peak (-0.7) differ on purpose: the test for older records can
// then tell which one was read. The last band level is the high band, whose 0 must still be
// written as a number.
Metrics sampleMetrics() {
    Metrics m;
    m.lufsIntegrated = -14.25;
    m.peakDbfs = -1.2;
    m.truePeakDbtp = -0.7;
    m.rmsDbfs = -17.5;
    m.crestFactor = 9.876;
    m.stereoCorrelation = 1.0;
    m.clippingCount = 3;
    setBandLevels(m, {-30.5, -20.25, -18, -16, -22, 0});
    return m;
}

// EXPECT_FALSE records a failure but does not stop the test, so an unexpectedly good result yields
// a default WireFailure instead of a read of an error that is not there.
template <typename T> WireFailure failure(const Result<T, WireFailure>& r) {
    EXPECT_FALSE(r.ok());
    return r.ok() ? WireFailure{} : r.error();
}

} // namespace

TEST(AgentRequestWire, WritesSortedSnapshotsAndLeavesOutWhatIsAbsent) {
    AgentRequest request;
    request.turn = 2;
    request.currentMetrics = sampleMetrics();
    // Since this object is const, operator[] cannot insert a key, and using it on a missing one is
    // undefined. Absence is therefore checked with contains().
    const json first = toJSON(request);
    EXPECT_EQ(first["history"], json::array());
    EXPECT_FALSE(first.contains("remainingPlan"));
    EXPECT_FALSE(first.contains("completedPlanSteps"));
    EXPECT_FALSE(first.contains("lastUserNote"));
    EXPECT_FALSE(first.contains("waveform"));
    EXPECT_EQ(first["goal"], (json{{"target", "streaming"}, {"targetLUFS", -14.0}}));
    // The count is exact, so adding or removing a tool means changing it here. The size check
    // below likewise pins each parameter to six members, which catches an extra field under any
    // name.
    EXPECT_EQ(first["availableTools"].size(), 15u);
    for (const json& tool : first["availableTools"])
        for (const json& p : tool["params"]) {
            EXPECT_FALSE(p.contains("scale"));
            EXPECT_EQ(p.size(), 6u);
        }

    AgentPlanStepDTO step;
    step.toolID = s("trim_gain");
    step.params = {{s("db"), -2}};
    // The points are present but empty, while valueScore stays unset; the parsed text below must
    // have no key for the latter.
    step.points = QList<FilterCurvePoint>{};
    // A plan that is present but empty must be written as [], whereas the unset one above left no
    // key at all. The reader can thus tell "nothing remains" from "no plan".
    request.remainingPlan = QList<AgentPlanStepDTO>{};
    request.completedPlanSteps = QList<AgentPlanStepDTO>{step};
    request.lastUserNote = s("User asked for re-analysis.");
    // The third value comes back as bucketCount and matches the length of both lists.
    request.waveform = AgentWaveformDescriptor{44100, 1000, 2, {-0.5, -0.25}, {0.5, 0.75}};
    const auto text = writeSnapshot(toJSON(request));
    ASSERT_TRUE(text.ok());
    // Keys ascend in every object; the text is indented one member per line.
    const QString t = *text;
    const QStringList order{s("\"availableTools\""), s("\"completedPlanSteps\""),
                            s("\"currentMetrics\""), s("\"goal\""),
                            s("\"history\""),        s("\"lastUserNote\""),
                            s("\"remainingPlan\""),  s("\"turn\""),
                            s("\"waveform\"")};
    qsizetype at = -1;
    for (const QString& key : order) {
        // A newline, exactly two spaces and a quote match top-level keys only, since nested ones
        // are indented further. A missing key gives -1, which is never greater than the last
        // position, so it fails just like a key out of order.
        const qsizetype found = t.indexOf(u"\n  "_qs + key);
        EXPECT_GT(found, at) << key.toStdString();
        at = found;
    }
    EXPECT_TRUE(t.contains(s("\"remainingPlan\": []")));
    const json back = json::parse(t.toStdString());
    EXPECT_FALSE(back["completedPlanSteps"][0].contains("valueScore"));
    EXPECT_EQ(back["waveform"]["bucketCount"], 2);
    EXPECT_EQ(back["currentMetrics"]["bands"]["high"], 0.0);
}

// A silent file measures minus infinity: the snapshot still writes, at a floor the readers take.
TEST(AgentRequestWire, WritesTheSilenceFloorAndRefusesOtherNonFiniteNumbers) {
    Metrics silent;
    const double inf = std::numeric_limits<double>::infinity();
    // Infinity has no spelling in JSON, so the floor must be in place before the text is written.
    // The check goes through the written text and back for that reason.
    silent.lufsIntegrated = silent.peakDbfs = silent.rmsDbfs = -inf;
    silent.crestFactor = std::nan("");
    silent.stereoCorrelation = std::nan("");
    setBandLevels(silent, {-inf, -inf, -inf, -inf, -inf, -inf});
    AgentSetOverviewRequest overview{AgentGoal{}, silent, std::nullopt};
    const auto text = writeSnapshot(toJSON(overview));
    ASSERT_TRUE(text.ok());
    const auto read = metricsFromJSON(json::parse(text->toStdString())["currentMetrics"]);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->lufsIntegrated, kSilenceFloorDb);
    EXPECT_EQ(read->highDbfs, kSilenceFloorDb);
    // An undefined crest factor reads back as 0, not as the decibel floor used for the infinite
    // levels.
    EXPECT_EQ(read->crestFactor, 0.0);

    AgentRequest request;
    // Nothing stands in for a NaN in the waveform. Building the JSON value still works, and it is
    // writeSnapshot that reports the failure.
    request.waveform = AgentWaveformDescriptor{std::nan(""), 0, 0, {}, {}};
    EXPECT_FALSE(writeSnapshot(toJSON(request)).ok());
}

TEST(AgentRequestWire, HistoryEntriesRoundTripAndRejectBadFields) {
    AgentHistoryEntry entry{3,
                            s("apply_eq_cut"),
                            {{s("freq"), 3000}, {s("gain"), -3}},
                            sampleMetrics(),
                            sampleMetrics(),
                            AgentHistoryEntry::Outcome::rolledBack};
    // Before and after must differ (-14.25 against -13), or a writer or reader that swapped the
    // two would still pass the equality check.
    entry.postMetrics.lufsIntegrated = -13;
    const json written = toJSON(entry);
    EXPECT_EQ(written["outcome"], "rolled_back");
    const auto back = historyEntryFromJSON(written);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, entry);

    struct Case {
        const char* what;
        json entry;
        WireFailure::Kind kind;
        const char* path;
    };
    // Each bad entry is a copy of the good one with a single field spoiled, so the reported
    // failure can have only one cause.
    json rolledBack = written;
    // The value is still text, so its type is right and only its content is unknown. That makes it
    // corrupted, not wrongType.
    rolledBack["outcome"] = "rolledBack";
    json noTurn = written;
    // A missing key is reported at the object that should hold it, here the top level with its
    // empty path. A bad value that is present is reported at its own path, as in
    // preMetrics.bands.mid.
    noTurn.erase("turn");
    json textTurn = written;
    textTurn["turn"] = "3";
    json nullTool = written;
    nullTool["toolID"] = nullptr;
    json badBand = written;
    badBand["preMetrics"]["bands"]["mid"] = "loud";
    const Case cases[] = {
        {"camel-case outcome", rolledBack, WireFailure::Kind::corrupted, "outcome"},
        {"missing turn", noTurn, WireFailure::Kind::missingKey, ""},
        {"text turn", textTurn, WireFailure::Kind::wrongType, "turn"},
        {"null tool", nullTool, WireFailure::Kind::valueNull, "toolID"},
        {"text band", badBand, WireFailure::Kind::wrongType, "preMetrics.bands.mid"},
    };
    for (const Case& c : cases) {
        const auto r = historyEntryFromJSON(c.entry);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error().kind, c.kind) << c.what;
        EXPECT_EQ(r.error().path, s(c.path)) << c.what;
    }
    // One bad entry refuses the whole list, even though the first is good. Indexes count from 0,
    // so the second entry is [1], and the path stops there because the missing key belongs to that
    // entry.
    const auto list = historyFromJSON(json::array({written, noTurn}));
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error().path, s("[1]"));
}

// The model judges a ceiling by the true peak; records written before it travelled read the
// sample peak in its place.
TEST(AgentRequestWire, MetricsCarryTheTruePeakAndOlderRecordsStillRead) {
    const json written = metricsJSON(sampleMetrics());
    EXPECT_EQ(written["truePeakDbtp"], -0.7);
    json older = written;
    older.erase("truePeakDbtp");
    const auto back = metricsFromJSON(older);
    ASSERT_TRUE(back.ok());
    // This is the value of peakDbfs; the true peak of the sample was -0.7.
    EXPECT_EQ(back->truePeakDbtp, -1.2);
    json text = written;
    // The fallback covers a missing key only. A true peak that is present with the wrong type
    // still fails the read.
    text["truePeakDbtp"] = "hot";
    EXPECT_FALSE(metricsFromJSON(text).ok());
}

TEST(AgentGoalWire, WritesPresentFieldsAndReadsStrictly) {
    EXPECT_EQ(goalJSON(AgentGoal{}), (json{{"target", "streaming"}, {"targetLUFS", -14.0}}));
    // An explicit null leaves the field unset; it does not bring back the -14 that a default goal
    // carries.
    const AgentGoal club = goalFromJSON(json{{"target", "club"}, {"targetLUFS", nullptr}});
    EXPECT_EQ(club, (AgentGoal{AgentGoal::Target::club, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_FALSE(targetFromText(s("Streaming")));
    // Unlike the readers that return a Result, goalFromJSON throws on a bad target, so its callers
    // must be ready to catch. Target names match by exact case: "club" reads, "Streaming" does
    // not.
    EXPECT_THROW(goalFromJSON(json{{"target", "Streaming"}}), json::exception);
    const AgentGoal custom{AgentGoal::Target::custom, -10.5, -0.5, s("warm")};
    EXPECT_EQ(goalJSON(custom).size(), 4u);
    EXPECT_EQ(goalFromJSON(goalJSON(custom)), custom);
    // The club goal holds no loudness or peak of its own, so the effective values come from its
    // target. The default streaming goal likewise has no peak set and yields -1.
    EXPECT_EQ(club.effectiveLUFS(), -8.0);
    EXPECT_EQ(club.effectivePeakDbfs(), -0.3);
    EXPECT_EQ(AgentGoal{}.effectivePeakDbfs(), -1.0);
}

TEST(AgentReplyWire, ReadsEveryDecisionKind) {
    const auto plan = responseFromBytes(
        R"({"decision": {"kind": "plan", "steps": [{"toolID": "apply_loudness_normalize", "params": [{"name": "target_lufs", "value": -14}, {"name": "true_peak_db", "value": -1}], "userFacingExplanation": null, "valueScore": 80, "targetRange": null, "points": null}], "summary": null, "rollbackSteps": null}, "reasoning": null, "confidence": 0.8})");
    ASSERT_TRUE(plan.ok());
    const auto& steps = std::get<AgentResponse::Plan>(plan->decision).steps;
    ASSERT_EQ(steps.size(), 1);
    // The list of name and value pairs becomes a map keyed by name. The null fields around it read
    // as absent, not as errors.
    EXPECT_EQ(steps[0].params,
              (QMap<QString, double>{{s("target_lufs"), -14}, {s("true_peak_db"), -1}}));
    EXPECT_EQ(steps[0].valueScore, 80);
    EXPECT_FALSE(steps[0].points);
    EXPECT_FALSE(plan->reasoning);
    EXPECT_EQ(plan->confidence, 0.8);

    const auto cont = responseFromBytes(
        R"({"decision": {"kind": "continue_plan", "steps": null, "summary": null, "rollbackSteps": null}, "reasoning": null, "confidence": null})");
    ASSERT_TRUE(cont.ok());
    EXPECT_TRUE(std::holds_alternative<AgentResponse::ContinuePlan>(cont->decision));

    // Only the fields that belong to the kind are read: the 7 under steps would be a type error in
    // a plan but is ignored here. Writing the reply back leaves just the kind, with no null
    // members.
    const auto fin = responseFromBytes(R"({"decision": {"kind": "finalize", "steps": 7}})");
    ASSERT_TRUE(fin.ok());
    EXPECT_EQ(toJSON(*fin), (json{{"decision", {{"kind", "finalize"}}}}));
    const auto back =
        responseFromBytes(R"({"decision": {"kind": "rollback", "rollbackSteps": 2}})");
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(std::get<AgentResponse::Rollback>(back->decision).steps, 2);
    // An empty plan is a valid reply, while a plan whose steps are null is refused in the failure
    // table below.
    const auto empty = responseFromBytes(R"({"decision": {"kind": "plan", "steps": []}})");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(std::get<AgentResponse::Plan>(empty->decision).steps.isEmpty());

    // Written and read again (the scripted provider's road).
    const auto again = responseFromJSON(toJSON(*plan));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(std::get<AgentResponse::Plan>(again->decision).steps, steps);
}

TEST(AgentReplyWire, ReportsEachFailureClassWithItsPath) {
    // The detail depends on the kind of failure: the absent key for missingKey, the expected type
    // for valueNull and wrongType, and a message for corrupted.
    struct Case {
        const char* reply;
        WireFailure::Kind kind;
        const char* path;
        const char* detail;
    };
    // Some rows are less obvious. Both 2.5 and 1e20 are numbers but fail as "integer", the first
    // for its fraction and the second for exceeding even 64 bits. A parameter list with a text
    // value is reported at params as a whole, with "object" expected, and not at the faulty
    // element.
    const Case cases[] = {
        {R"({"decision": {"kind": "plan", "steps": null}})", WireFailure::Kind::valueNull,
         "decision.steps", "array"},
        {R"({"decision": {"kind": "plan"}})", WireFailure::Kind::missingKey, "decision", "steps"},
        {R"({"decision": {"kind": "rollback", "rollbackSteps": 2.5}})",
         WireFailure::Kind::wrongType, "decision.rollbackSteps", "integer"},
        {R"({"decision": {"kind": "Plan"}})", WireFailure::Kind::corrupted, "decision.kind",
         "unknown decision kind 'Plan'"},
        {R"({"decision": {"kind": "finalise"}})", WireFailure::Kind::corrupted, "decision.kind",
         "unknown decision kind 'finalise'"},
        {R"({"decision": {"kind": "plan", "steps": [{"toolID": "trim_gain", "params": [{"name": "db", "value": "-3"}]}]}})",
         WireFailure::Kind::wrongType, "decision.steps[0].params", "object"},
        {R"({"decision": {"kind": "plan", "steps": [{"toolID": "trim_gain"}]}})",
         WireFailure::Kind::missingKey, "decision.steps[0]", "params"},
        {R"({"decision": {"kind": "plan", "steps": [{"toolID": "trim_gain", "params": null}]}})",
         WireFailure::Kind::valueNull, "decision.steps[0].params", "object"},
        {R"({"decision": {"kind": "plan", "steps": [{"toolID": "t", "params": {}, "valueScore": 1e20}]}})",
         WireFailure::Kind::wrongType, "decision.steps[0].valueScore", "integer"},
        {R"({"decision": {"kind": "plan", "steps": [{"toolID": "t", "params": {}, "points": [{"freqHz": 1}]}]}})",
         WireFailure::Kind::missingKey, "decision.steps[0].points[0]", "gainDb"},
        {R"({"reasoning": "x"})", WireFailure::Kind::missingKey, "", "decision"},
        {R"([1])", WireFailure::Kind::wrongType, "", "object"},
        {R"(not json)", WireFailure::Kind::corrupted, "", "the text is not JSON"},
    };
    for (const Case& c : cases) {
        // The rows have no names, so the reply text itself labels a mismatch.
        const WireFailure f = failure(responseFromBytes(c.reply));
        EXPECT_EQ(f.kind, c.kind) << c.reply;
        EXPECT_EQ(f.path, s(c.path)) << c.reply;
        EXPECT_EQ(f.detail, s(c.detail)) << c.reply;
    }
    // The readable form joins the wording for the kind, the path and the detail, in that order.
    EXPECT_EQ(failure(responseFromBytes(R"({"decision": {"kind": "Plan"}})")).description(),
              s("corrupted data at decision.kind: unknown decision kind 'Plan'"));
}

TEST(AgentReplyWire, ReadsParametersInBothFormsAndPointsWithoutIds) {
    // The argument is spliced in as raw JSON, so one helper can try both the list form and the
    // object form of params.
    auto stepWith = [](const char* params) {
        return planStepFromJSON(json::parse(
            std::string(R"({"toolID": "apply_loudness_normalize", "params": )") + params + "}"));
    };
    // When a name occurs twice in the list, the later entry wins: -14 is read first, then replaced
    // by -16. The object form of the same parameter must give an equal map.
    const QMap<QString, double> last{{s("target_lufs"), -16}};
    EXPECT_EQ(
        stepWith(
            R"([{"name": "target_lufs", "value": -14}, {"name": "target_lufs", "value": -16}])")
            ->params,
        last);
    EXPECT_EQ(stepWith(R"({"target_lufs": -16})")->params, last);
    EXPECT_TRUE(stepWith("[]")->params.isEmpty());
    EXPECT_TRUE(stepWith("{}")->params.isEmpty());

    const auto pointed = planStepFromJSON(json::parse(
        R"({"toolID": "filter_curve_eq", "params": [], "points": [{"freqHz": 200, "gainDb": -3, "id": "x"}], "targetRange": {"startFrame": 10, "endFrame": 20}})"));
    ASSERT_TRUE(pointed.ok());
    // The unknown "id" member is skipped instead of refused, and the line below shows that it is
    // not written back either.
    EXPECT_EQ(*pointed->points, (QList<FilterCurvePoint>{{200, -3}}));
    EXPECT_EQ(toJSON(*pointed)["points"][0], (json{{"freqHz", 200.0}, {"gainDb", -3.0}}));
    // Equality here also covers the target range, frames 10 to 20, which has no check of its own.
    EXPECT_EQ(planStepFromJSON(toJSON(*pointed)).value(), *pointed);
}

TEST(AgentReplyWire, ReadsOverviewsStrictlyAndKeepsAllowedTools) {
    const QByteArray text = R"({"narrative": "Dense and loud.", "recommendations": [
        {"toolID": "apply_high_pass", "params": {"freq": 30}, "rationale": "Rumble.", "valueScore": 20},
        {"toolID": "apply_reverb", "params": {}, "rationale": "Space."},
        {"toolID": "finalize_session", "params": {}, "rationale": "Ship it.", "targetRange": null, "points": null}]})";
    const auto overview = overviewFromBytes(text);
    ASSERT_TRUE(overview.ok());
    // apply_reverb is left out of the set. The reader accepts any tool name; dropping those not
    // allowed is a separate step on the overview it returned.
    const QSet<QString> ids{s("apply_high_pass"), s("finalize_session")};
    const auto kept = overview->keepingAllowedTools(ids);
    // Three recommendations were read and two remain in their old order, so finalize_session moves
    // from index 2 to index 1.
    ASSERT_EQ(kept.recommendations.size(), 2);
    EXPECT_EQ(kept.recommendations[1].toolID, s("finalize_session"));
    // An empty set allows nothing; it does not mean "no restriction".
    EXPECT_TRUE(overview->keepingAllowedTools({}).recommendations.isEmpty());
    // Filtering returns a new overview and leaves this one whole, so the round trip still covers
    // all three recommendations.
    EXPECT_EQ(overviewFromJSON(toJSON(*overview)).value(), *overview);

    // Overviews take params only as an object. Even an empty list is refused here, though the plan
    // step reader accepts one.
    const auto listParams = overviewFromBytes(
        R"({"narrative": "", "recommendations": [{"toolID": "trim_gain", "params": [], "rationale": "x"}]})");
    ASSERT_FALSE(listParams.ok());
    EXPECT_EQ(listParams.error().path, s("recommendations[0].params"));
    // A recommendation must carry a rationale; the rest of this entry is well formed, so that is
    // the only key it lacks.
    const auto noRationale = overviewFromBytes(
        R"({"narrative": "", "recommendations": [{"toolID": "trim_gain", "params": {}}]})");
    ASSERT_FALSE(noRationale.ok());
    EXPECT_EQ(noRationale.error().kind, WireFailure::Kind::missingKey);
}

// Lists and texts past what any real reply holds are refused where the reply is read, with the
// path and the count, before anything is built from them; at the cap they are read.
TEST(AgentReplyWire, RefusesListsAndTextsPastTheirCaps) {
    const json recommendation = {
        {"toolID", "trim_gain"}, {"params", json::object()}, {"rationale", "x"}};
    const json step = {{"toolID", "trim_gain"}, {"params", json::object()}};
    // The parentheses after array_t matter: they choose the vector constructor that repeats one
    // element count times.
    const auto overview = [&](size_t count, const std::string& narrative = "n") {
        return overviewFromJSON(
            {{"narrative", narrative}, {"recommendations", json::array_t(count, recommendation)}});
    };
    const auto plan = [&](size_t count, const json& each) {
        return responseFromJSON(
            {{"decision", {{"kind", "plan"}, {"steps", json::array_t(count, each)}}}});
    };
    json pointed = step;
    // This is one entry past the cap of 4096, and each point is valid by itself, so only the
    // length can cause the refusal.
    pointed["points"] = json::array_t(4097, {{"freqHz", 100}, {"gainDb", 0}});
    json listed = step;
    // All 257 entries share one name and would collapse to a single map entry. The refusal shows
    // that the cap counts the list as received, not the map built from it.
    listed["params"] = json::array_t(257, {{"name", "db"}, {"value", 1}});

    // These three sit exactly on their caps, 200 entries or 64 * 1024 = 65536 bytes, and must
    // read. The table below goes past the same limits, by a single step or step list entry where
    // it tests the edge.
    EXPECT_TRUE(overview(200).ok());
    EXPECT_TRUE(plan(200, step).ok());
    EXPECT_TRUE(overview(1, std::string(64 * 1024, 'x')).ok());
    // The failures are computed while the table is built, so a reply that was wrongly accepted is
    // flagged there, inside failure(), before the loop starts.
    struct Case {
        WireFailure failure;
        const char* path;
        const char* detail;
    };
    const Case cases[] = {
        {failure(overview(20'000)), "recommendations", "20000 entries, more than the 200 allowed"},
        {failure(plan(201, step)), "decision.steps", "201 entries, more than the 200 allowed"},
        {failure(overview(1, std::string(64 * 1024 + 1, 'x'))), "narrative",
         "a text of 65537 bytes, more than the 65536 allowed"},
        {failure(plan(1, pointed)), "decision.steps[0].points",
         "4097 entries, more than the 4096 allowed"},
        {failure(plan(1, listed)), "decision.steps[0].params",
         "257 entries, more than the 256 allowed"},
    };
    for (const Case& c : cases) {
        // The types are all correct, so exceeding a cap counts as corrupted data, not as
        // wrongType.
        EXPECT_EQ(c.failure.kind, WireFailure::Kind::corrupted) << c.path;
        EXPECT_EQ(c.failure.path, s(c.path));
        EXPECT_EQ(c.failure.detail, s(c.detail));
    }
}
