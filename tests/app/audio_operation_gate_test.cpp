// The busy gate as the wave edits and the export meet it, with the real engine: each operation
// while nothing else runs, while another audio operation runs, and while the agent works either
// runs to its end or is refused with the user's text, and never do two of them change the audio
// at once; of the agent's states only a step or a rollback changing the audio keeps them out.
// Also the cut that ran twice when the agent's start published idle half-way through it.
#include "loaded_audio.h"

#include "agent/agent_state_publisher.h"
#include "core/undo_coordinator.h"
#include "playback/playback_engine.h"

#include <QFile>

#include <functional>

using namespace morrowdale;
using apptest::engineChannels;
using apptest::idle;

namespace {

constexpr uint32_t kRate = 44100;
constexpr int64_t kFrames = 2 * kRate;
constexpr int64_t kCutFrames = kRate / 2;

const testaudio::PlanarChannels& source() {
    static const auto audio = testaudio::noise(0.5, kFrames, 2, 11);
    return audio;
}

QString outPath(const QString& name) {
    return apptest::sandboxPath() + u"/"_qs + name;
}

Outcome<> awaitOutcome(QCoro::Task<Outcome<>> task) {
    return QCoro::waitFor(task);
}

// One operation under test: how to set the state up for it, how to start it, and how to tell
// afterwards that it ran.
struct Operation {
    const char* name;
    // The lock text's name, empty for the export (its lock is the busy text).
    QString action;
    std::function<void(AppEnvironment&)> prepare;
    std::function<QCoro::Task<Outcome<>>(AppEnvironment&)> start;
    std::function<bool(AppEnvironment&)> ran;
};

// The audio after the prepared state, before the operation.
struct Before {
    int64_t frames = 0;
    qsizetype undo = 0;
    qsizetype redo = 0;
};

std::vector<Operation> operations() {
    auto cutFirst = [](AppEnvironment& env) {
        env.view().setSelection(WaveformSelection{0, kCutFrames});
        ASSERT_TRUE(awaitOutcome(env.edits().cutSelection()));
    };
    auto select = [](AppEnvironment& env) {
        env.view().setSelection(WaveformSelection{kRate, kRate + kCutFrames});
    };
    return {
        {"cut", u"Cut"_qs, select, [](AppEnvironment& env) { return env.edits().cutSelection(); },
         [](AppEnvironment& env) {
             return env.view().viewport().totalFrames == kFrames - kCutFrames;
         }},
        {"delete", u"Delete"_qs, select,
         [](AppEnvironment& env) { return env.edits().deleteSelection(); },
         [](AppEnvironment& env) {
             return env.view().viewport().totalFrames == kFrames - kCutFrames;
         }},
        {"paste", u"Paste"_qs,
         [](AppEnvironment& env) {
             env.view().setSelection(WaveformSelection{0, kCutFrames});
             ASSERT_TRUE(awaitOutcome(env.edits().copySelection()));
         },
         [](AppEnvironment& env) { return env.edits().paste(); },
         [](AppEnvironment& env) {
             return env.view().viewport().totalFrames == kFrames + kCutFrames;
         }},
        {"undo", u"Undo"_qs, cutFirst, [](AppEnvironment& env) { return env.undo().undoEdit(); },
         [](AppEnvironment& env) { return env.view().viewport().totalFrames == kFrames; }},
        {"redo", u"Redo"_qs,
         [cutFirst](AppEnvironment& env) {
             cutFirst(env);
             ASSERT_TRUE(awaitOutcome(env.undo().undoEdit()));
         },
         [](AppEnvironment& env) { return env.edits().redoEdit(); },
         [](AppEnvironment& env) {
             return env.view().viewport().totalFrames == kFrames - kCutFrames;
         }},
        {"export", QString(), [](AppEnvironment&) { QFile::remove(outPath(u"gate.wav"_qs)); },
         [](AppEnvironment& env) {
             return env.audioExport().exportAudio(outPath(u"gate.wav"_qs), ExportOptions{});
         },
         [](AppEnvironment&) { return QFile::exists(outPath(u"gate.wav"_qs)); }},
    };
}

// What else is going on when the operation starts: nothing, another real operation, or the agent
// in one of its states (shown through its mirror on the gate).
struct Condition {
    const char* name;
    bool anotherOperation = false;
    std::optional<AgentState> agent;
    // The agent changes the audio: the operation is refused with the lock text.
    bool agentLocks = false;
};

std::vector<Condition> conditions() {
    using namespace agent_state;
    AgentPlan plan;
    plan.steps.append(AgentPlanStep{});
    return {
        {"idle", false, std::nullopt, false},
        {"another operation runs", true, std::nullopt, false},
        {"the agent is idle", false, Idle{}, false},
        {"the agent measures the track", false, AnalyzingBaseline{}, false},
        {"the agent asks for an overview", false, RequestingPlan{1}, false},
        {"the agent waits for approval", false, WaitingUserApproval{1, plan}, false},
        {"the agent applies a step", false, ApplyingTool{1, u"trim_gain"_qs}, true},
        {"the agent refreshes its plan after a step", false, StepCommitted{}, false},
        {"the agent rolls back", false, RollingBack{1}, true},
        {"the agent has finalized", false, Finalized{}, false},
        {"the agent's model failed", false, agent_state::LLMError{u"no key"_qs}, false},
        {"the agent's engine call failed", false, HostError{u"engine"_qs}, false},
    };
}

} // namespace

TEST(AudioOperationGate, EachOperationRunsOrIsRefusedWithTheUsersTextAndNeverTwoAtOnce) {
    const std::string file = apptest::writeTestWav("gate.wav", source());
    for (const Operation& op : operations()) {
        for (const Condition& condition : conditions()) {
            SCOPED_TRACE(std::string(op.name) + " while " + condition.name);
            AppEnvironment env{apptest::environment()};
            ASSERT_TRUE(apptest::openAndSettle(env, file));
            op.prepare(env);
            ASSERT_TRUE(idle(env));
            const int64_t framesBefore = env.view().viewport().totalFrames;
            env.publisher().setToast(std::nullopt);

            // The other operation: a real one that changes or writes the audio, started first.
            std::optional<QCoro::Task<Outcome<>>> other;
            const QString otherFile = outPath(u"other.wav"_qs);
            QFile::remove(otherFile);
            if (condition.anotherOperation) {
                if (op.action.isEmpty()) {
                    env.view().setSelection(WaveformSelection{0, kCutFrames});
                    other.emplace(env.edits().cutSelection());
                } else {
                    other.emplace(env.audioExport().exportAudio(otherFile, ExportOptions{}));
                }
                ASSERT_FALSE(env.document().audioBusy().isIdle());
            }
            if (condition.agent) env.publisher().setState(*condition.agent);

            const Outcome<> outcome = awaitOutcome(op.start(env));
            // A refusal is told at once; the other operation's own toast may follow it.
            const std::optional<QString> toast = env.publisher().toast();
            env.publisher().setState(agent_state::Idle{});
            if (other) {
                const Outcome<> otherOutcome = QCoro::waitFor(*other);
                EXPECT_TRUE(otherOutcome) << otherOutcome.text().toStdString();
            }
            ASSERT_TRUE(idle(env));

            QString expectedText;
            if (condition.agentLocks)
                expectedText = op.action.isEmpty()
                                   ? BusyGate::kBusyMessage
                                   : op.action + u" is locked while the agent is working"_qs;
            else if (condition.anotherOperation)
                expectedText = BusyGate::kBusyMessage;

            if (expectedText.isEmpty()) {
                EXPECT_TRUE(outcome) << outcome.text().toStdString();
                EXPECT_TRUE(op.ran(env));
            } else {
                EXPECT_TRUE(outcome.isRefused());
                EXPECT_EQ(outcome.text(), expectedText);
                EXPECT_EQ(toast, expectedText);
                EXPECT_FALSE(op.ran(env));
                // Only the other operation changed the audio, or nothing did.
                if (other && op.action.isEmpty())
                    EXPECT_EQ(env.view().viewport().totalFrames, framesBefore - kCutFrames);
                else
                    EXPECT_EQ(env.view().viewport().totalFrames, framesBefore);
                if (other && !op.action.isEmpty()) EXPECT_TRUE(QFile::exists(otherFile));
            }
        }
    }
}

TEST(AudioOperationGate, TheAgentPublishingIdleHalfWayThroughACutLetsNoSecondCutIn) {
    AppEnvironment env{apptest::environment()};
    ASSERT_TRUE(apptest::openAndSettle(env, apptest::writeTestWav("twice.wav", source())));
    env.view().setSelection(WaveformSelection{kRate / 4, kRate / 4 + kCutFrames});

    auto first = env.edits().cutSelection();
    // The agent starts on the newly opened audio and ends its baseline: its state passes through
    // idle while the cut still runs.
    env.publisher().setState(agent_state::AnalyzingBaseline{});
    env.publisher().setState(agent_state::Idle{});
    EXPECT_EQ(env.document().audioBusy().applyingPayload()->label, u"Cutting selection…"_qs);

    const Outcome<> second = awaitOutcome(env.edits().cutSelection());
    EXPECT_TRUE(second.isRefused());
    EXPECT_EQ(second.text(), BusyGate::kBusyMessage);
    const Outcome<> cut = QCoro::waitFor(first);
    EXPECT_TRUE(cut);
    ASSERT_TRUE(idle(env));
    EXPECT_EQ(env.view().viewport().totalFrames, kFrames - kCutFrames);
    EXPECT_EQ(engineChannels(env), apptest::without(source(), kRate / 4, kRate / 4 + kCutFrames));
    EXPECT_EQ(env.edits().waveformUndoStack().size(), 1);
}

TEST(AudioOperationGate, AFailureEndsTheOperationWithTheBannersTextAndFreesTheGate) {
    AppEnvironment env{apptest::environment()};
    const Outcome<> noAudio =
        awaitOutcome(env.audioExport().exportAudio(outPath(u"none.wav"_qs), {}));
    EXPECT_TRUE(noAudio.isFailed());
    EXPECT_EQ(noAudio.text(), u"export: no audio loaded"_qs);
    EXPECT_EQ(env.publisher().lastError(), noAudio.text());
    EXPECT_TRUE(env.document().audioBusy().isIdle());

    ASSERT_TRUE(apptest::openAndSettle(env, apptest::writeTestWav("failing.wav", source())));
    env.view().setSelection(WaveformSelection{kFrames - 10, kFrames + 500}); // past the end
    const Outcome<> cut = awaitOutcome(env.edits().cutSelection());
    EXPECT_TRUE(cut.isFailed());
    EXPECT_TRUE(cut.text().startsWith(u"cut: "_qs)) << cut.text().toStdString();
    EXPECT_EQ(env.publisher().lastError(), cut.text());
    EXPECT_TRUE(env.document().audioBusy().isIdle());
    EXPECT_TRUE(env.edits().waveformUndoStack().isEmpty());
}
