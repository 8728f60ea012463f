// The file operations at the busy gate: opening audio, opening a project and saving one each
// run on an idle gate or beside the agent's planning and are refused, with the busy text and
// nothing changed, while another operation holds the gate or the agent changes the audio; the
// holder keeps the gate throughout. An open holds the gate only until its audio is loaded.
#include "loaded_audio.h"

#include "agent/agent_state_publisher.h"

#include <gtest/gtest.h>

#include <QFile>

#include <functional>

using namespace morrowdale;

namespace {

constexpr uint32_t kRate = 44100;

} // namespace

TEST(FileOperationsGate, EachOperationRunsOnlyOnAFreeGate) {
    AppEnvironment state(apptest::environment({}, true));
    const std::string audio =
        apptest::writeTestWav("gate-audio.wav", testaudio::sine(330.0, 0.5, kRate, kRate * 2));
    ASSERT_TRUE(apptest::openAndSettle(state, audio));
    const QString project = apptest::sandboxPath() + u"/gate.mdproj"_qs;
    ASSERT_TRUE(apptest::finished(state.projects().save(project)).isDone());
    const QString saved = apptest::sandboxPath() + u"/gate-saved.mdproj"_qs;

    struct Operation {
        const char* name;
        std::function<QCoro::Task<Outcome<>>()> run;
    };
    const std::vector<Operation> operations = {
        {"open audio", [&] { return state.opening().open(QString::fromStdString(audio)); }},
        {"open project", [&] { return state.projects().open(project); }},
        {"save project", [&] { return state.projects().save(saved); }},
    };
    struct Situation {
        const char* name;
        std::function<std::optional<BusyGate::Hold>()> enter; // the other holder, if any
        bool runs;
    };
    const std::vector<Situation> situations = {
        {"idle", [] { return std::nullopt; }, true},
        {"another operation running",
         [&]() -> std::optional<BusyGate::Hold> {
             auto taken = state.document().busyGate().take(
                 AudioBusyState::applying(u"Cutting selection…"_qs));
             if (!taken) return std::nullopt;
             return std::move(taken).value();
         },
         false},
        {"agent applying a step",
         [&] {
             state.publisher().setState(agent_state::ApplyingTool{1, u"limiter"_qs});
             return std::nullopt;
         },
         false},
        {"agent planning",
         [&] {
             state.publisher().setState(agent_state::RequestingPlan{});
             return std::nullopt;
         },
         true},
        {"agent rolling back",
         [&] {
             state.publisher().setState(agent_state::RollingBack{1});
             return std::nullopt;
         },
         false},
    };
    for (const Operation& operation : operations) {
        for (const Situation& situation : situations) {
            SCOPED_TRACE(std::string(operation.name) + ", " + situation.name);
            QFile::remove(saved);
            const int64_t revision = state.document().waveformRevision();
            std::optional<BusyGate::Hold> other = situation.enter();
            const Outcome<> outcome = apptest::finished(operation.run());
            ASSERT_TRUE(apptest::settle(state));
            if (situation.runs) {
                EXPECT_TRUE(outcome.isDone()) << outcome.text().toStdString();
            } else {
                EXPECT_TRUE(outcome.isRefused());
                EXPECT_EQ(outcome.text(), BusyGate::kBusyMessage);
                EXPECT_EQ(state.publisher().toast(), BusyGate::kBusyMessage);
                EXPECT_EQ(state.document().waveformRevision(), revision); // nothing was opened
                EXPECT_FALSE(QFile::exists(saved));                       // nothing was written
                if (other) EXPECT_TRUE(other->isCurrent()); // the holder kept the gate
            }
            other.reset();
            state.publisher().setState(agent_state::Idle{});
            EXPECT_FALSE(state.document().busyGate().isHeld());
        }
    }
}

TEST(FileOperationsGate, OpeningLetsGoOfTheGateBeforeTheAgentsFirstTurn) {
    const std::string audio =
        apptest::writeTestWav("gate-turn.wav", testaudio::sine(330.0, 0.5, kRate, kRate));
    AppEnvironment state(apptest::environment({}, true));
    // Whenever the agent measures the new audio or asks the model about it, the user's work is
    // admitted: the open has let go of the gate.
    int seen = 0;
    int admitted = 0;
    QObject::connect(&state.publisher(), &AgentStatePublisher::stateChanged, [&] {
        const AgentState& now = state.publisher().state();
        if (!std::holds_alternative<agent_state::AnalyzingBaseline>(now) &&
            !std::holds_alternative<agent_state::RequestingPlan>(now))
            return;
        ++seen;
        if (state.document().busyGate().admitsUserOperation()) ++admitted;
    });
    ASSERT_TRUE(apptest::openAndSettle(state, audio));
    EXPECT_GE(seen, 2);
    EXPECT_EQ(admitted, seen);
}
