// Start-up of the application state: initial values, the settings and environment it reads, the
// timed log lines, and the subscriptions it installs.
#include "app_environment_fixture.h"

#include "agent/agent_runtime.h"
#include "agent/mock_llm_provider.h"
#include "base/app_settings.h"
#include "llm/llm_router.h"
#include "mixcheck/mix_check_session.h"
#include "support/event_waits.h"
#include "support/state_access.h"

#include <gtest/gtest.h>

#include <QTimer>

using namespace morrowdale;

namespace {

// Drives the application state from outside: prepares settings or environment variables,
// constructs an AppEnvironment, then checks its parts through their getters, their signals and the
// log. Each test constructs its own state, and the tables for settings and provider choice
// construct one per case, because both are read during construction. Whatever a test stores must
// therefore be in place before the state exists. Stored settings outlive a state, so the tests
// that depend on them wipe the store first. Where no wait stands between a change and its check,
// the effect has to arrive inside the call itself; timers and thread hops are waited for.
void clearSettings() {
    QSettings().clear();
    // A second temporary still reaches the same store, since default-constructed QSettings objects
    // address the application's own settings; sync() writes the clearing out before anything else
    // reads.
    QSettings().sync();
}

} // namespace

TEST(AppEnvironmentStartup, FreshStateHasTheDesignedInitialValues) {
    clearSettings();
    AppEnvironment state(apptest::environment());
    EXPECT_FALSE(state.document().audio());
    EXPECT_FALSE(state.document().waveform());
    EXPECT_FALSE(state.document().sourceURL());
    EXPECT_TRUE(state.document().audioBusy().isIdle());
    EXPECT_EQ(state.mixCheck().mixScanRevision(), -1);
    EXPECT_EQ(state.agentChoices().goal(), AgentGoal{});
    // Equality with AgentGoal{} would still hold if the defaults of the type itself changed, so
    // the target and the loudness are pinned separately.
    EXPECT_EQ(state.agentChoices().goal().target, AgentGoal::Target::streaming);
    EXPECT_EQ(state.agentChoices().goal().targetLUFS, -14.0);
    EXPECT_EQ(state.agentChoices().budgetCapUSD(), 2.0);
    EXPECT_EQ(state.view().waveformCanvasWidth(), 1200.0);
    EXPECT_EQ(state.view().viewport(), (WaveformViewport{0, 0, 1.0}));
    EXPECT_TRUE(state.agent().setOverviewExpanded());
    // Two null ids would compare equal, so this rules out that both are unset; the next line rules
    // out that only the beat grid's id is.
    EXPECT_NE(state.view().beatGridRequest(), state.audition().transitionPreviewRequest());
    EXPECT_FALSE(state.view().beatGridRequest().isNull());
    EXPECT_FALSE(state.agent().isProviderConfigured());
    EXPECT_EQ(state.publisher().state(), AgentState{agent_state::Idle{}});
}

TEST(AppEnvironmentStartup, ReadsTheStoredChoicesAndTheEnvironment) {
    // store fills the settings before the state is constructed and variables becomes its
    // environment; the fields from autoRefresh on are the values expected afterwards.
    struct Case {
        const char* what;
        std::function<void(AppSettings&)> store;
        QMap<QByteArray, QByteArray> variables;
        bool autoRefresh;
        bool likelyOnly;
        MixNoiseFilter noise;
        QSet<MixIssueKind> hidden;
    };
    // Hidden kinds when no list is stored. A stored list replaces this set instead of adding to
    // it, so a stored empty list hides nothing.
    const QSet<MixIssueKind> pitchDip{MixIssueKind::pitchDip};
    const std::vector<Case> cases = {
        {"nothing stored", [](AppSettings&) {}, {}, false, true, MixNoiseFilter::open, pitchDip},
        {"stored false stays false",
         [](AppSettings& s) {
             // likelyOnly is true when its key is absent, so a reader that took a stored false for
             // a missing value would fail here.
             s.setBool(u"quillbarrow.mixcheck.likelyOnly"_qs, false);
             s.setBool(u"quillbarrow.agent.autoRefreshAfterApply"_qs, true);
         },
         {},
         true,
         false,
         MixNoiseFilter::open,
         pitchDip},
        {"filters and kinds",
         [](AppSettings& s) {
             s.setString(u"quillbarrow.mixcheck.noiseFilter"_qs, u"noiseOnly"_qs);
             // The unknown name is dropped without costing its neighbours: gap and timing jump
             // both survive, and pitchDip is no longer hidden.
             s.setStringList(u"quillbarrow.mixcheck.hiddenKinds"_qs,
                             {u"gap"_qs, u"no such kind"_qs, u"timing jump"_qs});
         },
         {},
         false,
         true,
         MixNoiseFilter::noiseOnly,
         {MixIssueKind::gap, MixIssueKind::timingJump}},
        {"unknown filter text, empty kinds list",
         [](AppSettings& s) {
             // A text that matches no filter gives the same result as no text at all, namely open.
             s.setString(u"quillbarrow.mixcheck.noiseFilter"_qs, u"Noise"_qs);
             s.setStringList(u"quillbarrow.mixcheck.hiddenKinds"_qs, {});
         },
         {},
         false,
         true,
         MixNoiseFilter::open,
         {}},
        {"a stored value that reads as no Bool counts as false",
         [](AppSettings& s) {
             // Only likelyOnly tells an unreadable value from a missing one: it turns false
             // although its default is true. Auto refresh would be false either way.
             s.setString(u"quillbarrow.mixcheck.likelyOnly"_qs, u"maybe"_qs);
             s.setString(u"quillbarrow.agent.autoRefreshAfterApply"_qs, u"maybe"_qs);
         },
         {},
         false,
         false,
         MixNoiseFilter::open,
         pitchDip},
        {"forced auto refresh wins over a stored false",
         [](AppSettings& s) { s.setBool(u"quillbarrow.agent.autoRefreshAfterApply"_qs, false); },
         {{"QUILLBARROW_FORCE_AUTO_REFRESH", ""}},
         true,
         true,
         MixNoiseFilter::open,
         pitchDip},
    };
    for (const auto& c : cases) {
        // Keys left by the previous case would otherwise pass for this one's, and "nothing stored"
        // would depend on its place in the table.
        clearSettings();
        {
            // The inner block ends this object before the state is constructed, so the state has
            // to read the values from the store for itself.
            AppSettings settings;
            c.store(settings);
        }
        AppEnvironment state(apptest::environment(c.variables));
        EXPECT_EQ(state.agent().autoRefreshAfterApply(), c.autoRefresh) << c.what;
        EXPECT_EQ(state.mixCheck().mixFilterLikelyOnly(), c.likelyOnly) << c.what;
        EXPECT_EQ(state.mixCheck().mixFilterNoise(), c.noise) << c.what;
        EXPECT_EQ(state.mixCheck().hiddenIssueKinds(), c.hidden) << c.what;
    }
}

TEST(AppEnvironmentStartup, WritesSettingsBackOnlyWhenTheyChange) {
    clearSettings();
    // The state falls back to open for this text. Finding "bogus" still stored afterwards shows
    // that the fallback stayed in memory.
    AppSettings().setString(u"quillbarrow.mixcheck.noiseFilter"_qs, u"bogus"_qs);
    AppEnvironment state(apptest::environment());
    // Gives a write that was merely queued during construction the chance to run, so the checks
    // below would catch it too.
    apptest::drainEvents();
    AppSettings settings;
    EXPECT_EQ(settings.stringValue(u"quillbarrow.mixcheck.noiseFilter"_qs), u"bogus"_qs);
    // Tests for the key and not for its value: a default written back would read the same as a
    // missing key.
    EXPECT_FALSE(settings.contains(u"quillbarrow.mixcheck.hiddenKinds"_qs));
    EXPECT_FALSE(settings.contains(u"quillbarrow.mixcheck.likelyOnly"_qs));
    EXPECT_FALSE(settings.contains(u"quillbarrow.agent.autoRefreshAfterApply"_qs));

    // All four new values differ from those in force after start-up (pitchDip hidden, open, true,
    // false), so each call is a real change. The kinds go in as silence, gap and are stored as
    // gap, silence; the stored order does not follow the order given.
    state.mixCheck().setHiddenIssueKinds({MixIssueKind::silence, MixIssueKind::gap});
    state.mixCheck().setMixFilterNoise(MixNoiseFilter::all);
    state.mixCheck().setMixFilterLikelyOnly(false);
    state.agent().setAutoRefreshAfterApply(true);
    // Read without draining events, so the setters must have written before they returned.
    AppSettings after;
    EXPECT_EQ(after.stringList(u"quillbarrow.mixcheck.hiddenKinds"_qs),
              (QStringList{u"gap"_qs, u"silence"_qs}));
    EXPECT_EQ(after.stringValue(u"quillbarrow.mixcheck.noiseFilter"_qs), u"all"_qs);
    EXPECT_EQ(after.boolValue(u"quillbarrow.mixcheck.likelyOnly"_qs), false);
    EXPECT_EQ(after.boolValue(u"quillbarrow.agent.autoRefreshAfterApply"_qs), true);
    state.mixCheck().setHiddenIssueKinds({});
    EXPECT_EQ(AppSettings().stringList(u"quillbarrow.mixcheck.hiddenKinds"_qs), QStringList{});
}

TEST(AppEnvironmentStartup, ChoosesTheProviderAndLogsEachStepInOrder) {
    // mockLine is separate from provider because a script that fails to decode still selects the
    // mock but logs no "using" line.
    struct Case {
        const char* what;
        QMap<QByteArray, QByteArray> variables;
        QString provider;
        bool mockLine;
    };
    const std::vector<Case> cases = {
        {"no script", {}, u"router"_qs, false},
        {"script",
         {{"QUILLBARROW_MOCK_LLM", R"([{"decision":{"kind":"re_analyze"}}])"}},
         u"mock"_qs,
         true},
        // Never the router: automation must not reach a model that costs money.
        {"script that does not decode", {{"QUILLBARROW_MOCK_LLM", "not json"}}, u"mock"_qs, false},
    };
    for (const auto& c : cases) {
        // The log also holds lines from states constructed earlier, so only those added from here
        // on count for this case.
        const qsizetype before = apptest::logLines().size();
        AppEnvironment state(apptest::environment(c.variables));
        // A pointer cast yields null on a mismatch instead of throwing. A provider of neither type
        // gives an empty name, which matches no case.
        const bool mock = dynamic_cast<MockLLMProvider*>(&state.llm()) != nullptr;
        const bool router = dynamic_cast<LLMRouter*>(&state.llm()) != nullptr;
        EXPECT_EQ(mock ? u"mock"_qs : router ? u"router"_qs : QString(), c.provider) << c.what;
        QStringList expected = {u"AppEnvironment.init begin"_qs, u"  HostBridge "_qs};
        // 36 is the length of the script in the table above, so editing that script means changing
        // this number as well.
        if (c.mockLine) expected << u"  using MockLLMProvider (36 bytes)"_qs;
        expected << u"  LLMProvider "_qs << u"  Publisher "_qs << u"  AgentRuntime "_qs
                 << u"  PlaybackEngine "_qs << u"AppEnvironment.init total "_qs;
        const QStringList lines = apptest::newLogLines(before);
        // The position is kept from one wanted text to the next and never moves back, which is
        // what enforces the order. Once it reaches the end, every later text is reported missing
        // too.
        qsizetype at = 0;
        for (const QString& want : expected) {
            while (at < lines.size() && !lines[at].contains(u"[app] [INF] "_qs + want)) ++at;
            EXPECT_LT(at, lines.size())
                << c.what << ": missing or out of order: " << want.toStdString();
        }
        // The search above skips lines it does not expect, so a stray mock line would go unnoticed
        // without this second pass.
        bool anyMock = false;
        for (const QString& line : lines) anyMock |= line.contains(u"using MockLLMProvider"_qs);
        EXPECT_EQ(anyMock, c.mockLine) << c.what;
    }
}

TEST(AppEnvironmentStartup, ViewportChangesAskForOneBeatGridAfter200ms) {
    AppEnvironment state(apptest::environment());
    apptest::waitForTimer(std::chrono::milliseconds(300)); // past the start-up delivery's debounce
    int requests = 0;
    bool soonerMarkerFired = false, requestedBeforeTheMarker = false;
    QObject::connect(&state.view(), &ViewNavigation::beatGridRequested, [&] {
        ++requests;
        // Latches: one request ahead of the marker keeps it true, whatever follows.
        requestedBeforeTheMarker |= !soonerMarkerFired;
    });
    // A burst of changes with no event delivered between them (so no timer can run out on a
    // loaded machine either): one request, no sooner than 200 ms after the changes on the
    // application's timers: a marker due at 180 ms, started before the burst, fires first.
    QTimer sooner;
    sooner.setSingleShot(true);
    // Qt's default coarse timers may drift by about five percent, which would eat into the 20 ms
    // between the marker and the debounce.
    sooner.setTimerType(Qt::PreciseTimer);
    QObject::connect(&sooner, &QTimer::timeout, [&] { soonerMarkerFired = true; });
    sooner.start(200 - 20);
    // The start moves through 0, 44100, 88200, 132300 and 176400, so the view differs on each pass
    // and each call counts as a change.
    for (int i = 0; i < 5; ++i) state.view().setViewport({44100 * 600, 44100 * i, 100.0});
    EXPECT_EQ(requests, 0);
    ASSERT_TRUE(apptest::waitUntil([&] { return requests > 0; }));
    EXPECT_FALSE(requestedBeforeTheMarker);
    apptest::waitForTimer(std::chrono::milliseconds(300)); // a second debounce would be due
    EXPECT_EQ(requests, 1);
    // A new waveform revision asks at once and drops the old grid.
    seed(state).setWaveformRevision(1);
    EXPECT_EQ(requests, 2);
    EXPECT_FALSE(state.view().beatGrid());
}

TEST(AppEnvironmentStartup, MirrorsTheAgentIntoTheBusyState) {
    AppEnvironment state(apptest::environment());
    auto& publisher = state.publisher();
    using namespace agent_state;
    // label is compared only where the busy state carries an applying payload; the other rows
    // leave it empty.
    struct Case {
        AgentState agent;
        bool withPlan;
        AudioBusyState::Kind kind;
        QString label;
    };
    const std::vector<Case> cases = {
        {RequestingPlan{1}, false, AudioBusyState::Kind::reAnalyzing, {}},
        {RequestingPlan{2}, true, AudioBusyState::Kind::refreshingPlan, {}},
        {ApplyingTool{1, u"trim_gain"_qs}, false, AudioBusyState::Kind::applying,
         u"Applying Trim gain…"_qs},
        {StepCommitted{}, false, AudioBusyState::Kind::refreshingPlan, {}},
        {RollingBack{3}, false, AudioBusyState::Kind::applying, u"Rolling back…"_qs},
        {AnalyzingBaseline{}, false, AudioBusyState::Kind::analyzingMetrics, {}},
        {LoadingAudio{u"/a.wav"_qs}, false, AudioBusyState::Kind::idle, {}},
        {WaitingUserApproval{}, false, AudioBusyState::Kind::idle, {}},
        {HostError{u"x"_qs}, false, AudioBusyState::Kind::idle, {}},
    };
    for (const auto& c : cases) {
        // The plan goes in before the state because RequestingPlan maps to reAnalyzing without a
        // plan and to refreshingPlan with one. Set afterwards, it would be missing when the state
        // is mapped.
        publisher.setCurrentPlan(c.withPlan ? std::optional<AgentPlan>(AgentPlan{}) : std::nullopt);
        publisher.setState(c.agent);
        EXPECT_EQ(state.document().audioBusy().kind(), c.kind)
            << agentStateLabel(c.agent).toStdString();
        if (const auto* applying = state.document().audioBusy().applyingPayload())
            EXPECT_EQ(applying->label, c.label);
    }
    // Exporting is left alone whatever the agent does.
    const auto exporting = state.document().busyGate().take(AudioBusyState::exporting(0.5));
    // The last case left the busy state idle, so the gate is taken from there. Without a
    // successful take, the check below would say nothing about exporting.
    ASSERT_TRUE(exporting);
    publisher.setState(ApplyingTool{1, u"limiter"_qs});
    EXPECT_EQ(state.document().audioBusy(), AudioBusyState::exporting(0.5));
}

TEST(AppEnvironmentStartup, ApplyProgressRepublishesOnlyOnANewWholePercent) {
    AppEnvironment state(apptest::environment());
    // Progress is kept in the applying payload, so the state must be applying first. Connecting
    // the counter afterwards keeps this change out of the count.
    state.publisher().setState(agent_state::ApplyingTool{1, u"limiter"_qs});
    int changes = 0;
    QObject::connect(&state.document(), &AudioDocument::audioBusyChanged, [&] { ++changes; });
    struct Case {
        double progress;
        bool republished;
        double stored;
    };
    // Percents are rounded to the nearest whole and compared with the last published one: 0.004 is
    // still 0, 0.006 becomes 1, 0.011 is again 1 and is dropped, leaving 0.006 stored. The stored
    // value is the raw fraction, not the rounded one, and is capped at 1.0, as 1.7 shows. The
    // first 0.0 is published even though it is zero.
    const std::vector<Case> cases = {
        {0.0, true, 0.0},      {0.004, false, 0.0}, {0.006, true, 0.006},
        {0.011, false, 0.006}, {0.5, true, 0.5},    {1.7, true, 1.0},
    };
    for (const auto& c : cases) {
        const int before = changes;
        state.agent().updateApplyProgress(c.progress);
        EXPECT_EQ(changes - before, c.republished ? 1 : 0) << c.progress;
        EXPECT_EQ(state.document().audioBusy().applyingPayload()->progress, c.stored) << c.progress;
    }
    // The agent's own handler reaches the state through the GUI thread.
    state.runtime().applyProgressHandler(0.75);
    // Needs a wait, unlike the direct calls above. 0.75 has an exact binary form, so comparing
    // with == is sound.
    ASSERT_TRUE(apptest::waitUntil(
        [&] { return state.document().audioBusy().applyingPayload()->progress == 0.75; }));
}

TEST(AppEnvironmentStartup, FollowsThePlayheadPastEightyFivePercent) {
    AppEnvironment state(apptest::environment());
    // 1200 px at 100 frames per pixel: a span of 120,000 frames out of 1,000,000.
    struct Case {
        const char* what;
        int64_t start;
        int64_t frame;
        bool playing;
        int64_t newStart;
    };
    // With a span of 120,000 the limit lies at 102,000 frames past the start and must be exceeded,
    // not just met. The view then restarts 15 % (18,000 frames) before the playhead: 102,001 gives
    // 84,001. For 990,000 that would be 972,000, but the last full span starts at 1,000,000 -
    // 120,000 = 880,000.
    const std::vector<Case> cases = {
        {"exactly 85 %", 0, 102000, true, 0},
        {"just past 85 %", 0, 102001, true, 102001 - 18000},
        {"before the view", 500000, 400000, true, 400000 - 18000},
        {"near the end stops at the last full span", 800000, 990000, true, 880000},
        {"paused", 0, 110000, false, 0},
    };
    for (const auto& c : cases) {
        // Sets the start afresh, so no case inherits the view the previous one scrolled to. The
        // span relies on the initial canvas width of 1200.
        state.view().setViewport({1000000, c.start, 100.0});
        state.view().followPlayhead(c.frame, c.playing);
        EXPECT_EQ(state.view().viewport().startFrame, c.newStart) << c.what;
    }
}

TEST(AppEnvironmentStartup, GoalChangesReachTheAgentOnlyWithAudio) {
    AppEnvironment state(apptest::environment());
    const qsizetype before = apptest::logLines().size();
    AgentGoal club{AgentGoal::Target::club, -8.0, std::nullopt, std::nullopt};
    state.agentChoices().setGoal(club);
    // The log line stands for delivery to the agent; none may appear while no audio is loaded.
    for (const QString& line : apptest::newLogLines(before))
        EXPECT_FALSE(line.contains(u"goal changed"_qs)) << line.toStdString();
    seed(state).setAudio(AudioInfo{44100, 2, 10.0});
    AgentGoal custom{AgentGoal::Target::custom, std::nullopt, std::nullopt, std::nullopt};
    state.agentChoices().setGoal(custom);
    state.agentChoices().setGoal(custom); // an equal goal is not delivered twice
    int lines = 0;
    // Adds one per matching line. Exactly one shows both that the goal arrived once audio was
    // there and that its repeat was dropped.
    for (const QString& line : apptest::newLogLines(before))
        lines += line.contains(u"[quillbarrow] goal changed → custom (custom)"_qs);
    EXPECT_EQ(lines, 1);
}
