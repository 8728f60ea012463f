// The mastering agent end to end under the application state, with the real engine and the
// scripted provider: open, baseline, the overview's plan, approvals, a decision turn, the export
// that a finalize step starts, and the session record; then the other roads of a session.
#include "app_environment_fixture.h"
#include "loaded_audio.h"
#include "support/loud_master.h"

#include "agent/agent_runtime.h"
#include "agent/mock_llm_provider.h"
#include "agent/persisted_session.h"
#include "base/app_settings.h"
#include "base/telemetry.h"
#include "core/undo_coordinator.h"
#include "effects/effects_panel_values.h"
#include "effects/filter_curve_geometry.h"
#include "support/test_files.h"
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <ebur128.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <QDir>
#include <QFileInfo>

#include <cmath>

using namespace morrowdale;

namespace {

constexpr uint32_t kRate = 44100;
constexpr double kScriptedCost = 0.001;

// The overview the scripted provider answers with: normalise to -14 LUFS / -1 dBTP, then export
// as 32-bit float WAV in stereo.
const QByteArray kOverview = R"(Here is my reading.
```json
{"narrative": "Quiet and clean; needs level.", "recommendations": [
 {"toolID": "apply_loudness_normalize", "params": {"target_lufs": -14, "true_peak_db": -1},
  "rationale": "Reach the streaming target.", "valueScore": 80},
 {"toolID": "finalize_session", "params": {"format": 0, "wav_bits": 32, "channels": 2},
  "rationale": "Ship it."}]}
```)";

QByteArray script(std::initializer_list<const char*> decisions) {
    QByteArray out = "[";
    for (const char* d : decisions) {
        if (out.size() > 1) out += ",";
        out += d;
    }
    return out + "]";
}

const char* kContinue = R"({"decision": {"kind": "continue_plan"}})";

using apptest::quietTrack;

std::unique_ptr<AppEnvironment> agentState(const QByteArray& decisions,
                                           QMap<QByteArray, QByteArray> more = {}) {
    more.insert("QUILLBARROW_MOCK_LLM", decisions);
    more.insert("QUILLBARROW_MOCK_SET_OVERVIEW", kOverview);
    return std::make_unique<AppEnvironment>(apptest::environment(more, true));
}

bool waitingAtTool(const AppEnvironment& state, const char* toolID) {
    return apptest::waitUntil([&] {
        const auto* w = std::get_if<agent_state::WaitingUserApproval>(&state.publisher().state());
        return w && w->plan.currentIndex < w->plan.steps.size() &&
               w->plan.steps[w->plan.currentIndex].toolID == QString::fromUtf8(toolID);
    });
}

void run(QCoro::Task<>&& task) {
    QCoro::waitFor(std::move(task));
}

std::optional<PersistedSession> record(const AgentRuntime& runtime) {
    PersistedSession key;
    key.sessionID = runtime.sessionID();
    QFile file(key.recordPath());
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    auto decoded = PersistedSession::decode(file.readAll());
    if (!decoded) return std::nullopt;
    return std::move(decoded).value();
}

} // namespace

TEST(AgentSession, PlansAppliesDecidesAndExportsAtTheTarget) {
    const QString folder = apptest::sandboxPath() + u"/agent-final"_qs;
    QDir().mkpath(folder);
    auto state = agentState(script({kContinue}),
                            {{"QUILLBARROW_EXPORT_TARGET", (folder + u"/out.wav"_qs).toUtf8()}});
    ASSERT_TRUE(apptest::openAndSettle(*state, quietTrack("agent-e2e.wav")));
    AgentRuntime& runtime = state->runtime();
    ASSERT_TRUE(waitingAtTool(*state, "apply_loudness_normalize"));
    ASSERT_TRUE(state->publisher().setOverview());
    EXPECT_EQ(state->publisher().setOverview()->recommendations.size(), 2);
    EXPECT_LT(state->publisher().currentMetrics()->lufsIntegrated, -18.0);
    const QDateTime created = record(runtime)->createdAt;

    run(runtime.approve(std::nullopt, 0, 0, true)); // then a decision turn: continue_plan
    ASSERT_TRUE(waitingAtTool(*state, "finalize_session"));
    ASSERT_EQ(runtime.history().size(), 1);
    EXPECT_EQ(runtime.history()[0].outcome, AgentHistoryEntry::Outcome::committed);
    EXPECT_NEAR(runtime.currentMetrics()->lufsIntegrated, -14.0, 0.3);
    EXPECT_EQ(state->publisher().history().size(), 1);
    EXPECT_GT(state->publisher().history()[0].checkpointID, 0);

    run(runtime.approve(std::nullopt, 0, 0, true));
    EXPECT_TRUE(std::holds_alternative<agent_state::Finalized>(runtime.state()));
    ASSERT_TRUE(apptest::waitUntil([&] {
        return !QDir(folder).entryList({u"*.wav"_qs}).isEmpty() &&
               state->document().audioBusy().isIdle() && state->publisher().toast() &&
               state->publisher().toast()->startsWith(u"Export complete"_qs);
    }));
    const QString exported = folder + u"/"_qs + QDir(folder).entryList({u"*.wav"_qs}).front();
    ASSERT_TRUE(QFile::exists(exported));
    // Measured by libebur128 itself, not by the engine under test.
    const testaudio::Ebur128Reading measured =
        testaudio::ebur128ReadFile(exported.toLocal8Bit().toStdString());
    EXPECT_NEAR(measured.lufs, -14.0, 0.3);
    EXPECT_LE(measured.truePeakDb, -1.0);
    // The column's reading of the master is the file's, as libebur128 reads it.
    ASSERT_TRUE(apptest::waitUntil([&] {
        const auto* done = std::get_if<agent_state::Finalized>(&runtime.state());
        return done && done->master;
    }));
    const auto master = *std::get<agent_state::Finalized>(runtime.state()).master;
    EXPECT_NEAR(master.lufsIntegrated, measured.lufs, 0.05);
    EXPECT_NEAR(master.truePeakDbtp, measured.truePeakDb, 0.05);

    const auto saved = record(runtime);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->finalized);
    EXPECT_EQ(saved->turns.size(), 1u);
    EXPECT_EQ(saved->turns[0]["outcome"], "committed");
    EXPECT_EQ(saved->createdAt, created);                            // the first save's, kept
    EXPECT_NEAR(runtime.budgetUSDSpent(), 2 * kScriptedCost, 1e-12); // overview + one decision
    EXPECT_NEAR(saved->budgetUSDSpent, 2 * kScriptedCost, 1e-12);
}

// A double press applies once: the second approval meets the step in flight.
TEST(AgentSession, ASecondApproveWhileTheFirstAwaitsIsRefused) {
    auto state = agentState(script({}));
    ASSERT_TRUE(apptest::openAndSettle(*state, quietTrack("agent-double.wav")));
    AgentRuntime& runtime = state->runtime();
    ASSERT_TRUE(waitingAtTool(*state, "apply_loudness_normalize"));
    QCoro::Task<> first = runtime.approve(std::nullopt, 0, 0, false);
    QCoro::Task<> second = runtime.approve(std::nullopt, 0, 0, false);
    QCoro::waitFor(std::move(second));
    EXPECT_EQ(state->publisher().lastError(), u"approve requires waitingUserApproval"_qs);
    QCoro::waitFor(std::move(first));
    EXPECT_EQ(runtime.history().size(), 1);
    ASSERT_TRUE(waitingAtTool(*state, "finalize_session"));
}

// Skip measures instead of inventing numbers; undo goes back to the audio as the session found
// it (edits made before the session are kept); a manual effect is recorded as the user's.
TEST(AgentSession, SkipUndoAndManualEffects) {
    auto state = agentState(script({kContinue, kContinue, kContinue}));
    ASSERT_TRUE(apptest::openAndSettle(*state, quietTrack("agent-undo.wav")));
    AgentRuntime& runtime = state->runtime();
    ASSERT_TRUE(waitingAtTool(*state, "apply_loudness_normalize"));
    const auto before = apptest::engineChannels(*state);

    run(runtime.approve(std::nullopt, 0, 0, false));
    ASSERT_TRUE(waitingAtTool(*state, "finalize_session"));
    EXPECT_NE(apptest::engineChannels(*state), before);

    run(runtime.undo()); // no earlier agent step: back to the session's start
    EXPECT_EQ(runtime.history()[0].outcome, AgentHistoryEntry::Outcome::rolledBack);
    EXPECT_TRUE(state->publisher().history().isEmpty());
    EXPECT_EQ(apptest::engineChannels(*state), before);
    EXPECT_EQ(runtime.turnCounter(), 1);
    // The note went out with the decision turn that followed.
    EXPECT_FALSE(runtime.lastUserNote());

    run(runtime.applyManualEffect(u"trim_gain"_qs, {{u"db"_qs, 40.0}}, {}, 0, 0));
    ASSERT_EQ(state->publisher().history().size(), 1);
    EXPECT_EQ(state->publisher().history()[0].originator, AgentOrigin::manual);
    EXPECT_EQ(state->publisher().history()[0].params.value(u"db"_qs), 18.0);

    run(runtime.applyManualEffect(u"apply_reverb"_qs, {}, {}, 0, 0));
    EXPECT_TRUE(std::holds_alternative<agent_state::HostError>(runtime.state()));
    EXPECT_TRUE(state->publisher().lastError()->startsWith(u"manual effect: Unknown tool"_qs));
}

// An effect applied while the opened track is still being measured is undone to the audio as
// it was opened: the way back is taken before the effect, not after it (which made the undo
// report success and leave the effect in place).
TEST(AgentSession, AnEffectAppliedWhileTheTrackIsMeasuredIsUndoneToTheOpenedAudio) {
    AppEnvironment state{apptest::environment()};
    const std::string path = quietTrack("agent-early-effect.wav", 4.0);
    ASSERT_TRUE(apptest::openAndSettle(state, path));
    const auto original = apptest::engineChannels(state);

    ASSERT_TRUE(apptest::finished(state.opening().open(QString::fromStdString(path))).isDone());
    state.agent().applyManualEffect(u"trim_gain"_qs, {{u"db"_qs, -12.0}}, {}, std::nullopt);
    ASSERT_TRUE(apptest::settle(state));
    ASSERT_EQ(state.publisher().history().size(), 1);
    ASSERT_NE(apptest::engineChannels(state), original);

    const Outcome<> undone = apptest::finished(state.undo().undoEdit());
    ASSERT_TRUE(apptest::settle(state));
    EXPECT_TRUE(undone.isDone()) << undone.text().toStdString();
    EXPECT_EQ(apptest::engineChannels(state), original);
}

// With no provider, every effect the panel offers applies on its own, shows in the history and
// is taken back by the same undo as the wave edits (menu, Ctrl+Z, the port); the agent stays idle
// and nobody is asked. A refused effect leaves the wave edits undoable.
TEST(AgentSession, EveryPanelEffectAppliesAndUndoesWithoutAProvider) {
    AppEnvironment state{apptest::environment()};
    ASSERT_TRUE(apptest::openAndSettle(state, quietTrack("agent-no-provider.wav", 4.0)));
    const auto original = apptest::engineChannels(state);
    QList<FilterCurvePoint> curve;
    for (const curve::CurvePoint& p : curve::defaultPoints()) curve.append({p.freqHz, p.gainDb});
    auto idleWithoutError = [&] {
        EXPECT_TRUE(std::holds_alternative<agent_state::Idle>(state.publisher().state()))
            << agentStateLabel(state.publisher().state()).toStdString();
        EXPECT_FALSE(state.publisher().lastError())
            << state.publisher().lastError().value_or(QString()).toStdString();
    };
    for (const ToolDefinition& tool : effects::panelTools()) {
        SCOPED_TRACE(tool.id.toStdString());
        QMap<QString, double> values;
        const bool envelope = tool.id == QLatin1String(kGainEnvelopeToolID);
        for (const ToolParam& p : envelope ? effects::gainEnvelopeParams() : tool.params)
            values[p.id] = p.defaultValue;
        if (envelope) values[effects::gainEnvelopeParams().front().id] = -6.0;
        const AgentPlanStep step = effects::manualStep(tool.id, values, curve, std::nullopt,
                                                       state.view().viewport().totalFrames);
        state.agent().applyManualEffect(step.toolID, step.params, step.points, step.targetRange);
        ASSERT_TRUE(apptest::settle(state));
        idleWithoutError();
        ASSERT_EQ(state.publisher().history().size(), 1);
        EXPECT_EQ(state.publisher().history()[0].originator, AgentOrigin::manual);
        ASSERT_TRUE(state.undo().canUndo());

        const Outcome<> undone = apptest::finished(state.undo().undoEdit());
        ASSERT_TRUE(apptest::settle(state));
        EXPECT_TRUE(undone.isDone()) << undone.text().toStdString();
        EXPECT_TRUE(state.publisher().history().isEmpty());
        EXPECT_EQ(apptest::engineChannels(state), original);
        idleWithoutError();
    }

    // A paste lengthens the audio: an envelope to its new end is not refused for a stale length,
    // and the paste stays undoable until the effect is known to apply.
    state.view().setSelection(WaveformSelection{0, kRate});
    ASSERT_TRUE(apptest::finished(state.edits().copySelection()).isDone());
    ASSERT_TRUE(apptest::finished(state.edits().paste()).isDone());
    ASSERT_TRUE(apptest::settle(state));
    const int64_t lengthened = state.view().viewport().totalFrames;
    ASSERT_GT(lengthened, int64_t(original[0].size()));
    state.agent().applyManualEffect(u"apply_reverb"_qs, {}, {}, std::nullopt);
    ASSERT_TRUE(apptest::settle(state));
    EXPECT_EQ(state.edits().waveformUndoStack().size(), 1);
    const QList<FilterCurvePoint> ramp = effects::gainEnvelopePoints(
        {{effects::gainEnvelopeParams().front().id, -6.0}}, std::nullopt, lengthened);
    state.agent().applyManualEffect(QString::fromLatin1(kGainEnvelopeToolID), {}, ramp,
                                    std::nullopt);
    ASSERT_TRUE(apptest::settle(state));
    EXPECT_EQ(state.publisher().history().size(), 1)
        << state.publisher().lastError().value_or(QString()).toStdString();
}

TEST(AgentSession, SkipRecordsMeasuredMetricsAndMovesOn) {
    auto state = agentState(script({}));
    ASSERT_TRUE(apptest::openAndSettle(*state, quietTrack("agent-skip.wav")));
    AgentRuntime& runtime = state->runtime();
    ASSERT_TRUE(waitingAtTool(*state, "apply_loudness_normalize"));
    run(runtime.skip());
    ASSERT_EQ(runtime.history().size(), 1);
    const AgentHistoryEntry& skipped = runtime.history()[0];
    EXPECT_EQ(skipped.outcome, AgentHistoryEntry::Outcome::skipped);
    EXPECT_EQ(skipped.preMetrics, *state->publisher().currentMetrics());
    EXPECT_EQ(runtime.lastUserNote(),
              u"User skipped the apply_loudness_normalize step at turn 0."_qs);
    EXPECT_TRUE(waitingAtTool(*state, "finalize_session"));
    run(runtime.skip());
    EXPECT_TRUE(std::holds_alternative<agent_state::Idle>(runtime.state()));
    run(runtime.skip());
    EXPECT_EQ(state->publisher().lastError(), u"skip requires waitingUserApproval"_qs);
}

// Re-asks are bounded even when turns cost nothing the budget sees; the cap stops turns before
// they start; a failing model ends in the model's error; a failing tool leaves the step pending.
TEST(AgentSession, ReAskCapBudgetCapModelAndEngineErrors) {
    const char* reAsk = R"({"decision": {"kind": "re_analyze"}})";
    auto state = agentState(script({reAsk, reAsk, reAsk, reAsk, reAsk, reAsk}));
    ASSERT_TRUE(apptest::openAndSettle(*state, quietTrack("agent-caps.wav")));
    AgentRuntime& runtime = state->runtime();
    ASSERT_TRUE(waitingAtTool(*state, "apply_loudness_normalize"));
    run(runtime.approve(std::nullopt, 0, 0, true));
    const auto* error = std::get_if<agent_state::LLMError>(&runtime.state());
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->message.contains(u"3 times in a row"_qs)) << error->message.toStdString();
    // The first turn and three re-asks: four replies used.
    EXPECT_EQ(dynamic_cast<MockLLMProvider&>(*runtime.llm()).remaining(), 2u);

    // The engine refuses a range past the audio: the step stays pending with the message.
    run(runtime.reAnalyze(std::nullopt));
    ASSERT_TRUE(waitingAtTool(*state, "apply_loudness_normalize"));
    run(runtime.approve(std::nullopt, 1'000'000'000, 1'000'000'100, false));
    EXPECT_TRUE(state->publisher().lastError()->contains(u"targets a section that was trimmed"_qs));
    EXPECT_TRUE(runtime.hasPendingStep());

    // Spent reaches the cap: the next turn is refused before it starts.
    auto capped = agentState(script({kContinue}));
    ASSERT_TRUE(apptest::openAndSettle(*capped, quietTrack("agent-cap2.wav")));
    run(capped->runtime().start(*capped->document().sourceURL(), *capped->document().audio(),
                                AgentGoal{}, 0.001));
    ASSERT_TRUE(waitingAtTool(*capped, "apply_loudness_normalize")); // the overview spent it all
    run(capped->runtime().approve(std::nullopt, 0, 0, true));
    EXPECT_EQ(capped->publisher().lastError(), u"Budget cap reached ($0.001)."_qs);
    EXPECT_EQ(dynamic_cast<MockLLMProvider&>(*capped->runtime().llm()).remaining(), 1u);

    // The provider's own failure: the scripted replies are used up.
    auto empty = agentState(script({}));
    ASSERT_TRUE(apptest::openAndSettle(*empty, quietTrack("agent-empty.wav")));
    ASSERT_TRUE(waitingAtTool(*empty, "apply_loudness_normalize"));
    run(empty->runtime().approve(std::nullopt, 0, 0, true));
    EXPECT_EQ(empty->publisher().lastError(), u"The scripted replies are used up."_qs);
    EXPECT_TRUE(std::holds_alternative<agent_state::LLMError>(empty->runtime().state()));
}

TEST(AgentSession, TargetSwitchAsksForANewOverviewAndNotesIt) {
    auto state = agentState(script({}));
    ASSERT_TRUE(apptest::openAndSettle(*state, quietTrack("agent-target.wav")));
    AgentRuntime& runtime = state->runtime();
    ASSERT_TRUE(waitingAtTool(*state, "apply_loudness_normalize"));
    const double spent = runtime.budgetUSDSpent();
    run(runtime.switchTarget(
        {AgentGoal::Target::custom, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(runtime.lastUserNote(), u"User switched session target to custom (custom)."_qs);
    EXPECT_NEAR(runtime.budgetUSDSpent(), spent + kScriptedCost, 1e-12);
    EXPECT_TRUE(waitingAtTool(*state, "apply_loudness_normalize"));
}

// A project saved while a plan waits opens again at the same step, with its history.
TEST(AgentSession, AProjectSavedMidPlanResumesAtTheSameStep) {
    const QString path = apptest::sandboxPath() + u"/agent-mid.mdproj"_qs;
    {
        auto state = agentState(script({}));
        // Saved with a goal the next window does not start with.
        state->agentChoices().setGoal({AgentGoal::Target::club, -9.0, std::nullopt, std::nullopt});
        ASSERT_TRUE(apptest::openAndSettle(*state, quietTrack("agent-mid.wav")));
        ASSERT_TRUE(waitingAtTool(*state, "apply_loudness_normalize"));
        run(state->runtime().approve(std::nullopt, 0, 0, false));
        ASSERT_TRUE(waitingAtTool(*state, "finalize_session"));
        const qsizetype before = apptest::logLines().size();
        ASSERT_TRUE(apptest::finished(state->projects().save(path)));
        // The log counts the history the file holds.
        const QString log = apptest::newLogLines(before).join(u"\n"_qs);
        EXPECT_TRUE(log.contains(u" bytes, 1 history entries)"_qs)) << log.toStdString();
    }
    auto reopened = agentState(script({}));
    ASSERT_NE(reopened->agentChoices().goal().target, AgentGoal::Target::club);
    ASSERT_TRUE(apptest::finished(reopened->projects().open(path)));
    ASSERT_TRUE(apptest::settle(*reopened));
    ASSERT_TRUE(waitingAtTool(*reopened, "finalize_session"));
    // The saved goal came in before there was anything measured: no overview was asked for it,
    // and no complaint about missing metrics lands in the banner the open cleared.
    EXPECT_EQ(reopened->agentChoices().goal().target, AgentGoal::Target::club);
    EXPECT_EQ(reopened->publisher().lastError(), std::nullopt);
    const AgentRuntime& runtime = reopened->runtime();
    ASSERT_EQ(runtime.history().size(), 1);
    EXPECT_EQ(runtime.history()[0].toolID, u"apply_loudness_normalize"_qs);
    EXPECT_EQ(runtime.activePlan()->currentIndex, 1);
    EXPECT_EQ(reopened->publisher().history().size(), 1); // its checkpoint is gone: 0
    ASSERT_TRUE(reopened->publisher().setOverview());
    EXPECT_EQ(reopened->publisher().setOverview()->narrative, u"Quiet and clean; needs level."_qs);
    // Resuming asks no model.
    EXPECT_EQ(runtime.budgetUSDSpent(), 0.0);
}

// A step that applied but whose record could not be saved is reported as such and the plan moves
// on: approving again must not apply it twice. With a decision turn after the step, the model's
// answer stands too: its card is shown, not taken back for the record it could not write.
TEST(AgentSession, AStepAppliedButNotSavedMovesOn) {
    for (const bool decide : {false, true}) {
        SCOPED_TRACE(decide ? "with a decision turn" : "walking the plan");
        auto state = agentState(script({kContinue}));
        ASSERT_TRUE(apptest::openAndSettle(*state, quietTrack("agent-unsaved.wav")));
        AgentRuntime& runtime = state->runtime();
        ASSERT_TRUE(waitingAtTool(*state, "apply_loudness_normalize"));
        const QString sessions = PersistedSession::sessionsDirectory();
        ASSERT_TRUE(QDir(sessions).removeRecursively());
        QFile blocker(sessions); // a file where the folder must go
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        run(runtime.approve(std::nullopt, 0, 0, decide));
        ASSERT_TRUE(state->publisher().lastError());
        EXPECT_TRUE(state->publisher().lastError()->startsWith(
            u"Applied Loudness Normalize, but the session record was not saved: "_qs));
        EXPECT_EQ(runtime.history().size(), 1);
        EXPECT_TRUE(
            std::holds_alternative<agent_state::WaitingUserApproval>(state->publisher().state()));
        EXPECT_TRUE(waitingAtTool(*state, "finalize_session"));
        QFile::remove(sessions);
    }
}

TEST(AgentTurns, ExtractsTheFirstObjectFromFreeText) {
    struct Case {
        const char* text;
        std::optional<const char*> object;
    };
    const Case cases[] = {
        {"Sure!\n```json\n{\"a\": 1}\n```\nmore {\"b\": 2}", "{\"a\": 1}"},
        {R"(x {"n": "a } brace", "m": {"k": 1}} y)", R"({"n": "a } brace", "m": {"k": 1}})"},
        {R"({"q": "say \"}\" now"})", R"({"q": "say \"}\" now"})"},
        {R"({"open": {"x": 1})", std::nullopt},
        {"no braces at all", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = extractJSONObject(QString::fromUtf8(c.text));
        EXPECT_EQ(got.has_value(), c.object.has_value()) << c.text;
        if (got && c.object) EXPECT_EQ(*got, QString::fromUtf8(*c.object)) << c.text;
    }
    EXPECT_EQ(describeDecodingError({WireFailure::Kind::missingKey, u"decision"_qs, u"steps"_qs}),
              u"missing key 'steps' at decision"_qs);
    EXPECT_EQ(describeDecodingError({WireFailure::Kind::missingKey, QString(), u"decision"_qs}),
              u"missing key 'decision'"_qs);
    EXPECT_EQ(describeDecodingError(
                  {WireFailure::Kind::wrongType, u"decision.rollbackSteps"_qs, u"integer"_qs}),
              u"wrong type at 'decision.rollbackSteps' expected integer"_qs);
    EXPECT_EQ(
        describeDecodingError({WireFailure::Kind::valueNull, u"decision.steps"_qs, u"array"_qs}),
        u"null where array expected at 'decision.steps'"_qs);
}

// What reaches the model, and what a reply that does not read becomes.
TEST(AgentSession, DecisionTurnsContinueTheConversationAndUnreadableRepliesStop) {
    const char* rollback = R"({"decision": {"kind": "rollback", "rollbackSteps": 3}})";
    const char* replan = R"({"decision": {"kind": "replan"}})";
    auto state = agentState(script({rollback}));
    ASSERT_TRUE(apptest::openAndSettle(*state, quietTrack("agent-turns.wav")));
    AgentRuntime& runtime = state->runtime();
    ASSERT_TRUE(waitingAtTool(*state, "apply_loudness_normalize"));
    run(runtime.approve(std::nullopt, 0, 0, true));
    // A rollback decision asking for 3 with one committed step proposes one.
    ASSERT_TRUE(waitingAtTool(*state, "rollback_last_step"));
    const AgentPlanStep& back = runtime.activePlan()->steps[0];
    EXPECT_EQ(back.params.value(u"steps"_qs), 1.0);
    EXPECT_EQ(back.userFacingExplanation, u"Roll back 1 step(s)."_qs);
    // A scripted "replan" never reaches the agent: the script does not read.
    const auto unreadable = MockLLMProvider::make(script({replan}), std::nullopt);
    EXPECT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().text.contains(u"unknown decision kind 'replan'"_qs));
}

// With telemetry on, the agent's steps and its own errors reach the outbox with their fields.
TEST(AgentSession, StepsAndErrorsAreRecordedInTheTelemetryOutbox) {
    Telemetry::resetForTesting();
    QFile::remove(Telemetry::outboxPath());
    AppSettings().remove(QString::fromLatin1(Telemetry::kOptOutKey));
    Telemetry::configure();
    ASSERT_TRUE(Telemetry::isConfigured());

    auto state = agentState(script({kContinue}));
    ASSERT_TRUE(apptest::openAndSettle(*state, quietTrack("agent-telemetry.wav")));
    AgentRuntime& runtime = state->runtime();
    ASSERT_TRUE(waitingAtTool(*state, "apply_loudness_normalize"));
    run(runtime.approve(std::nullopt, 0, 0, false));
    ASSERT_TRUE(waitingAtTool(*state, "finalize_session"));
    run(runtime.skip());

    // The agent's own error: re-asks that run into their cap.
    const char* reAsk = R"({"decision": {"kind": "re_analyze"}})";
    auto asking = agentState(script({reAsk, reAsk, reAsk, reAsk, reAsk, reAsk}));
    ASSERT_TRUE(apptest::openAndSettle(*asking, quietTrack("agent-telemetry-asks.wav")));
    ASSERT_TRUE(waitingAtTool(*asking, "apply_loudness_normalize"));
    run(asking->runtime().approve(std::nullopt, 0, 0, true));
    ASSERT_TRUE(std::holds_alternative<agent_state::LLMError>(asking->runtime().state()));

    QFile file(Telemetry::outboxPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QList<QJsonObject> records;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty()) records.append(QJsonDocument::fromJson(line).object());
    const auto parametersOf = [&](const QString& name) {
        for (const QJsonObject& record : records)
            if (record[u"name"_qs].toString() == name) return record[u"parameters"_qs].toObject();
        return QJsonObject{};
    };
    const auto text = [&](const QString& name) {
        return QString::fromUtf8(QJsonDocument(parametersOf(name)).toJson(QJsonDocument::Compact));
    };
    EXPECT_EQ(text(u"agent_step_approved"_qs),
              uR"({"edited":0,"tool":"apply_loudness_normalize"})"_qs);
    EXPECT_EQ(text(u"tool_applied"_qs),
              uR"({"scope":"track","source":"agent","tool":"apply_loudness_normalize"})"_qs);
    EXPECT_EQ(text(u"agent_step_skipped"_qs), uR"({"tool":"finalize_session"})"_qs);
    const bool modelErrorRecorded = std::any_of(records.begin(), records.end(), [](const auto& r) {
        return r[u"type"_qs].toString() == u"error"_qs &&
               QJsonDocument(r).toJson().contains("agent.llm");
    });
    EXPECT_TRUE(modelErrorRecorded);
    Telemetry::resetForTesting();
}

// The panel's operations: the approved step leaves the before-state overlay and the length,
// overview and player of the changed audio; undo takes the overlay down and brings the audio back;
// a manual effect while a step applies is refused with the toast and changes nothing.
TEST(AgentSession, PanelOperationsFollowTheEngineAudio) {
    auto state = agentState(script({kContinue}));
    ASSERT_TRUE(apptest::openAndSettle(*state, quietTrack("agent-panel.wav")));
    ASSERT_TRUE(waitingAtTool(*state, "apply_loudness_normalize"));
    const auto before = apptest::engineChannels(*state);
    const int64_t revision = state->document().waveformRevision();

    state->agent().approveStep();
    ASSERT_TRUE(apptest::waitUntil([&] { return state->runningFlows() == 0; }));
    ASSERT_EQ(state->publisher().history().size(), 1);
    EXPECT_TRUE(state->view().previousStatePeaks().has_value());
    EXPECT_GT(state->document().waveformRevision(), revision);
    EXPECT_NE(apptest::engineChannels(*state), before);
    EXPECT_TRUE(state->edits().waveformUndoStack().isEmpty());

    state->agent().undoAgentStep();
    ASSERT_TRUE(apptest::waitUntil([&] { return state->runningFlows() == 0; }));
    EXPECT_FALSE(state->view().previousStatePeaks().has_value());
    EXPECT_EQ(apptest::engineChannels(*state), before);

    const auto untouched = apptest::engineChannels(*state);
    state->publisher().setState(agent_state::ApplyingTool{});
    state->agent().applyManualEffect(u"trim_gain"_qs, {{u"db"_qs, 3.0}});
    EXPECT_EQ(state->publisher().toast(), u"Effect is locked while the agent is working"_qs);
    state->publisher().setState(agent_state::Idle{});
    ASSERT_TRUE(apptest::waitUntil([&] { return state->runningFlows() == 0; }));
    EXPECT_EQ(apptest::engineChannels(*state), untouched);

    state->agent().applyManualEffect(u"trim_gain"_qs, {{u"db"_qs, 3.0}});
    ASSERT_TRUE(apptest::waitUntil([&] { return state->runningFlows() == 0; }));
    EXPECT_NE(apptest::engineChannels(*state), untouched);
    EXPECT_TRUE(state->view().previousStatePeaks().has_value());
}

// Approving the finalize step exports and changes no audio: the waveform keeps its revision, so a
// mix check started meanwhile still stands when it ends.
TEST(AgentSession, ApprovingTheFinalizeStepLeavesTheWaveformRevision) {
    auto state = agentState(script({kContinue}));
    ASSERT_TRUE(apptest::openAndSettle(*state, quietTrack("agent-finalize.wav")));
    ASSERT_TRUE(waitingAtTool(*state, "apply_loudness_normalize"));
    state->agent().approveStep();
    ASSERT_TRUE(apptest::waitUntil([&] { return state->runningFlows() == 0; }));
    ASSERT_TRUE(waitingAtTool(*state, "finalize_session"));
    const int64_t revision = state->document().waveformRevision();

    state->agent().approveStep();
    ASSERT_TRUE(apptest::waitUntil([&] {
        return state->runningFlows() == 0 &&
               std::holds_alternative<agent_state::Finalized>(state->runtime().state());
    }));
    EXPECT_EQ(state->document().waveformRevision(), revision);
}

// An overview whose every recommendation validation refuses walks nothing: the column gets an
// error naming the refusal, never the state that follows walking every step.
TEST(AgentSession, AnOverviewWithEveryStepRefusedSaysSo) {
    const QByteArray refused = R"({"narrative": "Loud.", "recommendations": [
 {"toolID": "apply_loudness_normalize", "params": {"target_lufs": -14},
  "points": [{"freqHz": 100, "gainDb": 0}], "rationale": "Level."},
 {"toolID": "finalize_session", "params": {}, "points": [{"freqHz": 1, "gainDb": 0}],
  "rationale": "Ship."}]})";
    AppEnvironment state(apptest::environment(
        {{"QUILLBARROW_MOCK_LLM", script({})}, {"QUILLBARROW_MOCK_SET_OVERVIEW", refused}}, true));
    ASSERT_TRUE(apptest::openAndSettle(state, quietTrack("agent-refused.wav")));
    ASSERT_TRUE(apptest::waitUntil(
        [&] { return std::holds_alternative<agent_state::LLMError>(state.publisher().state()); }));
    const QString error = std::get<agent_state::LLMError>(state.publisher().state()).message;
    EXPECT_TRUE(
        error.startsWith(u"All 2 recommended steps were refused (apply_loudness_normalize:"_qs))
        << error.toStdString();
    EXPECT_FALSE(state.runtime().hasPendingStep());
}

// A step whose parameter name the tool does not take is refused, not run at its default: the
// model is told which name and what the tool accepts, and sending the step again in an accepted
// form is planned. When the model keeps sending it, the user reads why it was refused.
TEST(AgentSession, AStepWithAnUnknownParameterNameIsRefusedAndTheModelIsTold) {
    const char* misspelt = R"({"decision": {"kind": "plan", "steps": [
        {"toolID": "apply_loudness_normalize", "params": {"targetLUFS": -9}}]}})";
    const char* mended = R"({"decision": {"kind": "plan", "steps": [
        {"toolID": "apply_loudness_normalize", "params": {"target_lufs": -9}}]}})";
    const QString reason = u"apply_loudness_normalize: Unknown parameter 'targetLUFS' for "
                           u"'apply_loudness_normalize' (accepted: target_lufs, true_peak_db)."_qs;
    {
        auto state = agentState(script({misspelt, mended}));
        ASSERT_TRUE(apptest::openAndSettle(*state, quietTrack("agent-stray-name.wav")));
        AgentRuntime& runtime = state->runtime();
        ASSERT_TRUE(waitingAtTool(*state, "apply_loudness_normalize"));
        run(runtime.approve(std::nullopt, 0, 0, true));
        ASSERT_TRUE(waitingAtTool(*state, "apply_loudness_normalize"));
        const AgentPlanStep& pending =
            runtime.activePlan()->steps[runtime.activePlan()->currentIndex];
        EXPECT_EQ(pending.params.value(u"target_lufs"_qs), -9.0);
        const auto told = dynamic_cast<MockLLMProvider&>(*runtime.llm()).decisionMessages();
        ASSERT_EQ(told.size(), 2u);
        EXPECT_FALSE(told[0].contains(u"Unknown parameter"_qs));
        EXPECT_TRUE(told[1].contains(reason)) << told[1].toStdString();
    }
    auto stubborn = agentState(script({misspelt, misspelt, misspelt, misspelt}));
    ASSERT_TRUE(apptest::openAndSettle(*stubborn, quietTrack("agent-stray-name2.wav")));
    ASSERT_TRUE(waitingAtTool(*stubborn, "apply_loudness_normalize"));
    run(stubborn->runtime().approve(std::nullopt, 0, 0, true));
    const auto* error = std::get_if<agent_state::LLMError>(&stubborn->runtime().state());
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->message.contains(u"(last refusal: "_qs + reason + u")"_qs))
        << error->message.toStdString();
    EXPECT_TRUE(error->message.endsWith(u"Re-analyze to start over."_qs));
}

// Undo takes back the walked step and leaves the plan where it was: the model, told of the undo,
// continues it, and the step waits again over the audio from before it.
TEST(AgentSession, UndoAfterAnApprovalKeepsThePlan) {
    auto state = agentState(script({kContinue, kContinue}));
    ASSERT_TRUE(apptest::openAndSettle(*state, quietTrack("agent-undo-plan.wav")));
    AgentRuntime& runtime = state->runtime();
    ASSERT_TRUE(waitingAtTool(*state, "apply_loudness_normalize"));
    const auto before = apptest::engineChannels(*state);
    run(runtime.approve(std::nullopt, 0, 0, true));
    ASSERT_TRUE(waitingAtTool(*state, "finalize_session"));

    run(runtime.undo());
    ASSERT_TRUE(waitingAtTool(*state, "apply_loudness_normalize"));
    EXPECT_EQ(runtime.activePlan()->currentIndex, 0);
    EXPECT_EQ(runtime.activePlan()->steps.size(), 2);
    EXPECT_EQ(apptest::engineChannels(*state), before);
    EXPECT_EQ(state->publisher().lastError(), std::nullopt);
    const auto told = dynamic_cast<MockLLMProvider&>(*runtime.llm()).decisionMessages();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_TRUE(told[1].contains(u"User undid the previous apply_loudness_normalize."_qs));
}

// A project keeps the audio after its steps, not before them. Resumed, a saved rollback keeps its
// count; a saved step cannot be undone and says so without touching the audio or telling the
// model it was undone; a step applied after the resume undoes to the audio the project held.
TEST(AgentSession, AResumedProjectUndoesWhatItHoldsAndRefusesWhatItDoesNot) {
    const char* rollbackTwo = R"({"decision": {"kind": "rollback", "rollbackSteps": 2}})";
    const QString path = apptest::sandboxPath() + u"/agent-resumed-undo.mdproj"_qs;
    {
        auto state = agentState(script({kContinue, rollbackTwo}));
        ASSERT_TRUE(apptest::openAndSettle(*state, quietTrack("agent-resumed-undo.wav")));
        ASSERT_TRUE(waitingAtTool(*state, "apply_loudness_normalize"));
        run(state->runtime().approve(std::nullopt, 0, 0, true));
        ASSERT_TRUE(waitingAtTool(*state, "finalize_session"));
        run(state->runtime().applyManualEffect(u"trim_gain"_qs, {{u"db"_qs, -2.0}}, {}, 0, 0));
        ASSERT_TRUE(waitingAtTool(*state, "rollback_last_step"));
        ASSERT_TRUE(apptest::finished(state->projects().save(path)));
    }
    auto reopened = agentState(script({kContinue, kContinue}));
    ASSERT_TRUE(apptest::finished(reopened->projects().open(path)));
    ASSERT_TRUE(apptest::settle(*reopened));
    ASSERT_TRUE(waitingAtTool(*reopened, "rollback_last_step"));
    AgentRuntime& runtime = reopened->runtime();
    EXPECT_EQ(runtime.activePlan()->steps[runtime.activePlan()->currentIndex].params,
              (QMap<QString, double>{{u"steps"_qs, 2.0}}));
    const auto resumed = apptest::engineChannels(*reopened);

    run(runtime.undo());
    ASSERT_TRUE(reopened->publisher().lastError());
    EXPECT_TRUE(reopened->publisher().lastError()->contains(u"cannot be undone"_qs))
        << reopened->publisher().lastError()->toStdString();
    EXPECT_EQ(apptest::engineChannels(*reopened), resumed);
    ASSERT_EQ(runtime.history().size(), 2);
    EXPECT_EQ(runtime.history()[1].outcome, AgentHistoryEntry::Outcome::committed);
    EXPECT_EQ(reopened->publisher().history().size(), 2);
    EXPECT_FALSE(runtime.lastUserNote());
    EXPECT_TRUE(dynamic_cast<MockLLMProvider&>(*runtime.llm()).decisionMessages().empty());
    // Nothing offers it either: Edit ▸ Undo is off, and Ctrl+Z or the port's undo is refused
    // with the same reason.
    EXPECT_FALSE(reopened->undo().canUndo());
    const Outcome<> viaPort = apptest::finished(reopened->undo().undoEdit());
    EXPECT_TRUE(viaPort.isRefused());
    EXPECT_TRUE(viaPort.text().contains(u"cannot be undone"_qs)) << viaPort.text().toStdString();
    EXPECT_EQ(apptest::engineChannels(*reopened), resumed);
    EXPECT_EQ(runtime.history()[1].outcome, AgentHistoryEntry::Outcome::committed);

    run(runtime.applyManualEffect(u"trim_gain"_qs, {{u"db"_qs, -6.0}}, {}, 0, 0));
    ASSERT_TRUE(waitingAtTool(*reopened, "rollback_last_step"));
    EXPECT_TRUE(reopened->undo().canUndo());
    ASSERT_NE(apptest::engineChannels(*reopened), resumed);
    run(runtime.undo());
    EXPECT_FALSE(std::holds_alternative<agent_state::HostError>(runtime.state()))
        << reopened->publisher().lastError().value_or(QString()).toStdString();
    EXPECT_EQ(apptest::engineChannels(*reopened), resumed);
    ASSERT_EQ(runtime.history().size(), 3);
    EXPECT_EQ(runtime.history()[2].outcome, AgentHistoryEntry::Outcome::rolledBack);
    EXPECT_EQ(reopened->publisher().history().size(), 2);
}
