// Wave edits through the application state with the real engine: cut, delete, copy and paste
// sample-exact against the engine's own audio, undo and redo with the view state they restore,
// the guards and failures, and the undo history staying within what the engine can restore.
#include "loaded_audio.h"

#include "agent/agent_state_publisher.h"
#include "core/undo_coordinator.h"
#include "playback/playback_engine.h"

using namespace morrowdale;
using apptest::engineChannels;
using apptest::idle;

namespace {

constexpr uint32_t kRate = 44100;
constexpr int64_t kFrames = 4 * kRate;

// Noise, so any misplaced frame shows; a float file, so the engine holds the samples exactly.
const testaudio::PlanarChannels& source() {
    static const auto audio = testaudio::noise(0.5, kFrames, 2, 7);
    return audio;
}

// What the player would play, channel by channel.
testaudio::PlanarChannels playerChannels(const AppEnvironment& state) {
    return apptest::playerChannels(state.playback());
}

class AppWaveEdits : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(apptest::openAndSettle(state, apptest::writeTestWav("edit.wav", source())));
        opened = state.document().waveformRevision(); // the open moved it
    }
    void select(int64_t start, int64_t end) {
        state.view().setSelection(WaveformSelection{start, end});
    }
    QString banner() const { return state.publisher().lastError().value_or(QString()); }

    AppEnvironment state{apptest::environment()};
    int64_t opened = 0;
};

} // namespace

TEST_F(AppWaveEdits, CutUndoRedoRestoreAudioAndViewState) {
    state.view().setEditCursorFrame(3000);
    state.playback().seek(1234);
    select(2 * kRate, kRate); // end before start
    const qsizetype logBefore = apptest::logLines().size();
    QList<int64_t> binCounts;
    QObject::connect(&state.document(), &AudioDocument::waveformChanged,
                     [&] { binCounts.append(state.document().waveform()->bucketCount()); });

    state.edits().cutSelection();
    EXPECT_EQ(state.document().audioBusy().applyingPayload()->label, u"Cutting selection…"_qs);
    ASSERT_TRUE(idle(state));
    const auto afterCut = apptest::without(source(), kRate, 2 * kRate);
    EXPECT_EQ(engineChannels(state), afterCut);
    EXPECT_TRUE(apptest::newLogLines(logBefore).join(u'\n').contains(u"cut [44100..88200]"_qs));
    EXPECT_EQ(state.view().viewport().totalFrames, 3 * kRate);
    EXPECT_EQ(state.view().selection(), std::nullopt);
    EXPECT_EQ(state.view().editCursorFrame(), kRate);
    EXPECT_EQ(state.playback().playheadFrame(), kRate); // paused: sought to the cursor
    EXPECT_EQ(state.document().waveformRevision(), opened + 1);
    // The overview loses a quarter of its bins at once, then the engine's exact peaks arrive.
    ASSERT_EQ(binCounts.size(), 2);
    EXPECT_EQ(binCounts[0], AudioRefresh::kOverviewBuckets * 3 / 4);
    EXPECT_EQ(binCounts[1], AudioRefresh::kOverviewBuckets);
    // The clipboard holds the removed audio: pasting it back at the cut restores the file.
    EXPECT_EQ(state.edits().clipboardFrames(), kRate);
    EXPECT_EQ(state.edits().clipboardPeaks().size(), AudioRefresh::kOverviewBuckets / 2);
    ASSERT_EQ(state.edits().waveformUndoStack().size(), 1);
    const WaveformEditCheckpoint entry = state.edits().waveformUndoStack().first();
    EXPECT_EQ(entry.kind, WaveformEditCheckpoint::Kind::cut);
    EXPECT_EQ(entry.totalFrames, kFrames);
    EXPECT_EQ(entry.playheadFrame, 1234);
    EXPECT_EQ(entry.editCursorFrame, 3000);
    EXPECT_EQ(entry.selection, (WaveformSelection{2 * kRate, kRate}));

    // The undo puts the cut frames back into the audio the player reads, without a reload; the
    // redo takes them out again.
    state.undo().undoEdit();
    ASSERT_TRUE(idle(state));
    EXPECT_EQ(engineChannels(state), source());
    EXPECT_EQ(playerChannels(state), source());
    EXPECT_EQ(state.view().viewport().totalFrames, kFrames);
    EXPECT_EQ(state.view().selection(), (WaveformSelection{2 * kRate, kRate}));
    EXPECT_EQ(state.view().editCursorFrame(), 3000);
    EXPECT_EQ(state.playback().playheadFrame(), 1234);
    EXPECT_TRUE(state.edits().waveformUndoStack().isEmpty());
    ASSERT_EQ(state.edits().waveformRedoStack().size(), 1);
    EXPECT_EQ(state.edits().waveformRedoStack().first().kind, WaveformEditCheckpoint::Kind::cut);
    EXPECT_NE(state.edits().waveformRedoStack().first().checkpointID, entry.checkpointID);

    state.edits().redoEdit();
    ASSERT_TRUE(idle(state));
    EXPECT_EQ(engineChannels(state), afterCut);
    EXPECT_EQ(playerChannels(state), afterCut);
    EXPECT_EQ(state.view().viewport().totalFrames, 3 * kRate);
    EXPECT_EQ(state.edits().waveformUndoStack().size(), 1);
    EXPECT_TRUE(state.edits().waveformRedoStack().isEmpty());
    EXPECT_EQ(state.playback().totalFrames(), 3 * kRate);

    // Undo, then a new edit: the redo stack empties.
    state.undo().undoEdit();
    ASSERT_TRUE(idle(state));
    EXPECT_EQ(state.edits().waveformRedoStack().size(), 1);
    select(0, 100);
    state.edits().deleteSelection();
    ASSERT_TRUE(idle(state));
    EXPECT_TRUE(state.edits().waveformRedoStack().isEmpty());
    EXPECT_EQ(banner(), QString());
}

TEST_F(AppWaveEdits, UndoPutsBackAPlayheadBeyondTheShortenedAudio) {
    state.playback().seek(kFrames - 10);
    select(kFrames - kRate, kFrames);
    state.edits().cutSelection();
    ASSERT_TRUE(idle(state));
    EXPECT_EQ(state.playback().playheadFrame(), kFrames - kRate);
    state.undo().undoEdit();
    ASSERT_TRUE(idle(state));
    EXPECT_EQ(state.playback().totalFrames(), kFrames);
    EXPECT_EQ(state.playback().playheadFrame(), kFrames - 10);
}

TEST_F(AppWaveEdits, PasteGoesInAtThePlayheadAndDeleteKeepsTheClipboard) {
    select(1000, 5000);
    state.edits().copySelection();
    ASSERT_TRUE(idle(state));
    ASSERT_TRUE(state.edits().clipboard());
    EXPECT_EQ(state.edits().clipboardFrames(), 4000);
    EXPECT_TRUE(state.edits().waveformUndoStack().isEmpty()); // copying is no edit

    state.view().setEditCursorFrame(100);
    state.playback().seek(kRate);
    state.view().setSelection(WaveformSelection{10, 20});
    state.edits().paste();
    ASSERT_TRUE(idle(state));
    auto expected = apptest::inserted(source(), source(), 1000, 5000, kRate);
    EXPECT_EQ(engineChannels(state), expected);
    EXPECT_EQ(state.view().editCursorFrame(), kRate);
    EXPECT_EQ(state.view().selection(), std::nullopt);
    EXPECT_EQ(state.view().viewport().totalFrames, kFrames + 4000);
    EXPECT_EQ(state.playback().totalFrames(), kFrames + 4000); // the player was refilled
    EXPECT_EQ(state.edits().waveformUndoStack().last().kind, WaveformEditCheckpoint::Kind::paste);

    const ByteBlock clip = state.edits().clipboard();
    select(0, kRate);
    state.edits().deleteSelection();
    ASSERT_TRUE(idle(state));
    EXPECT_EQ(engineChannels(state), apptest::without(expected, 0, kRate));
    EXPECT_EQ(state.edits().clipboard(), clip);
    EXPECT_EQ(state.edits().waveformUndoStack().last().kind,
              WaveformEditCheckpoint::Kind::deleteRange);

    state.undo().undoEdit();
    ASSERT_TRUE(idle(state));
    EXPECT_EQ(playerChannels(state), expected);
    state.undo().undoEdit();
    ASSERT_TRUE(idle(state));
    EXPECT_EQ(engineChannels(state), source());
    EXPECT_EQ(playerChannels(state), source());
    state.edits().redoEdit();
    ASSERT_TRUE(idle(state));
    EXPECT_EQ(playerChannels(state), expected);
}

TEST_F(AppWaveEdits, GuardsRefuseWithoutTouchingAnything) {
    const qsizetype logBefore = apptest::logLines().size();
    select(500, 500);
    state.edits().copySelection();
    state.edits().cutSelection();
    state.edits().deleteSelection();
    state.undo().undoEdit(); // empty stacks
    state.edits().redoEdit();
    state.edits().paste(); // empty clipboard
    ASSERT_TRUE(idle(state));
    EXPECT_TRUE(apptest::newLogLines(logBefore).isEmpty());
    EXPECT_EQ(state.view().viewport().totalFrames, kFrames);

    struct Case {
        const char* name;
        AgentState agent;
        bool transitionApplying;
        QString toast;
    } cases[] = {
        {"agent applies a tool", agent_state::ApplyingTool{1, u"trim_gain"_qs}, false,
         u"Cut is locked while the agent is working"_qs},
        {"agent rolls back", agent_state::RollingBack{3}, false,
         u"Cut is locked while the agent is working"_qs},
        {"repair being spliced", agent_state::Idle{}, true,
         u"Cut is locked while the agent is working"_qs},
        {"another operation", agent_state::Idle{}, false, BusyGate::kBusyMessage},
    };
    for (const Case& c : cases) {
        state.publisher().setState(c.agent);
        state.audition().setTransitionApplying(c.transitionApplying);
        std::optional<Outcome<BusyGate::Hold>> other;
        if (c.toast == BusyGate::kBusyMessage)
            other.emplace(
                state.document().busyGate().take(AudioBusyState::applying(u"Something…"_qs)));
        select(0, 1000);
        state.edits().cutSelection();
        ASSERT_TRUE(apptest::settle(state));
        EXPECT_EQ(state.publisher().toast(), c.toast) << c.name;
        EXPECT_EQ(state.view().viewport().totalFrames, kFrames) << c.name;
        EXPECT_TRUE(state.edits().waveformUndoStack().isEmpty()) << c.name;
        other.reset();
    }
}

// Keys pressed while the first edit of the session is still finishing find nothing on the stacks
// or the clipboard yet: each is answered with the reason and changes nothing, and once the edit
// is done the same undo runs.
TEST_F(AppWaveEdits, EditsAskedForWhileAnEditFinishesAreAnsweredWithTheReason) {
    select(kRate, 2 * kRate);
    state.edits().cutSelection();
    ASSERT_FALSE(state.document().busyGate().admitsUserOperation());
    ASSERT_TRUE(state.edits().waveformUndoStack().isEmpty());
    const struct {
        const char* name;
        std::function<QCoro::Task<Outcome<>>()> ask;
    } cases[] = {
        {"undo", [&] { return state.undo().undoEdit(); }},
        {"redo", [&] { return state.edits().redoEdit(); }},
        {"paste", [&] { return state.edits().paste(); }},
    };
    for (const auto& c : cases) {
        state.publisher().setToast(std::nullopt);
        const Outcome<> answered = apptest::finished(c.ask());
        EXPECT_TRUE(answered.isRefused()) << c.name;
        EXPECT_EQ(answered.text(), BusyGate::kBusyMessage) << c.name;
        EXPECT_EQ(state.publisher().toast(), BusyGate::kBusyMessage) << c.name;
    }
    ASSERT_TRUE(idle(state));
    EXPECT_EQ(state.view().viewport().totalFrames, kFrames - kRate);
    EXPECT_TRUE(state.edits().waveformRedoStack().isEmpty());
    EXPECT_TRUE(apptest::finished(state.undo().undoEdit()).isDone());
    EXPECT_EQ(engineChannels(state), source());
}

TEST_F(AppWaveEdits, EngineFailuresShowABannerAndChangeNothing) {
    select(kFrames - 10, kFrames + 500); // past the end
    state.edits().cutSelection();
    ASSERT_TRUE(idle(state));
    EXPECT_TRUE(banner().startsWith(u"cut: "_qs)) << banner().toStdString();
    EXPECT_EQ(engineChannels(state), source());
    EXPECT_EQ(state.view().selection(), (WaveformSelection{kFrames - 10, kFrames + 500}));
    EXPECT_TRUE(state.edits().waveformUndoStack().isEmpty());
    EXPECT_EQ(state.document().waveformRevision(), opened);

    // A mono clip cannot go into stereo audio.
    AppEnvironment other{apptest::environment()};
    ASSERT_TRUE(apptest::openAndSettle(
        other, apptest::writeTestWav("mono.wav", testaudio::noise(0.5, kRate, 1, 3))));
    other.view().setSelection(WaveformSelection{0, 1000});
    other.edits().copySelection();
    ASSERT_TRUE(idle(other));
    ASSERT_TRUE(apptest::openAndSettle(other, apptest::writeTestWav("edit.wav", source())));
    other.edits().paste();
    ASSERT_TRUE(idle(other));
    EXPECT_EQ(other.publisher().lastError(), u"paste: channel count mismatch"_qs);
    EXPECT_EQ(engineChannels(other), source());
    EXPECT_TRUE(other.edits().waveformUndoStack().isEmpty());
}

TEST_F(AppWaveEdits, NineCutsUndoAllTheWayDownAndRedoBack) {
    std::vector<testaudio::PlanarChannels> history{source()};
    for (int i = 0; i < 9; ++i) {
        select(1000 * i, 1000 * i + 500);
        state.edits().cutSelection();
        ASSERT_TRUE(idle(state));
        history.push_back(apptest::without(history.back(), 1000 * i, 1000 * i + 500));
    }
    EXPECT_EQ(engineChannels(state), history.back());
    // The engine keeps 8 checkpoints: the first cut can no longer be undone and is not offered.
    EXPECT_EQ(state.edits().waveformUndoStack().size(), 8);

    // Each undo takes a checkpoint of its own, so four undos use up what the engine holds; the
    // stack empties instead of offering an entry that would fail.
    int undone = 0;
    while (!state.edits().waveformUndoStack().isEmpty()) {
        state.undo().undoEdit();
        ASSERT_TRUE(idle(state));
        ++undone;
        EXPECT_EQ(engineChannels(state), history[history.size() - 1 - undone]) << undone;
        EXPECT_EQ(playerChannels(state), history[history.size() - 1 - undone]) << undone;
        ASSERT_LE(undone, 8);
    }
    EXPECT_EQ(undone, 4);
    EXPECT_EQ(state.publisher().lastError(), std::nullopt);

    int redone = 0;
    while (!state.edits().waveformRedoStack().isEmpty()) {
        state.edits().redoEdit();
        ASSERT_TRUE(idle(state));
        ++redone;
        ASSERT_LE(redone, 8);
    }
    EXPECT_EQ(redone, 4);
    EXPECT_EQ(engineChannels(state), history.back());
    EXPECT_EQ(playerChannels(state), history.back());
    EXPECT_EQ(state.publisher().lastError(), std::nullopt);
}

TEST_F(AppWaveEdits, AnEntryTheEngineDroppedIsRemovedWithAClearMessage) {
    select(0, 1000);
    state.edits().cutSelection();
    ASSERT_TRUE(idle(state));
    select(0, 1000);
    state.edits().cutSelection();
    ASSERT_TRUE(idle(state));
    // Checkpoints taken behind the history's back (an engine-side step) push the first cut's
    // checkpoint out of the store without the history noticing.
    for (int i = 0; i < 7; ++i) apptest::await(state.hostBridge().takeCheckpoint());

    state.undo().undoEdit(); // the second cut's checkpoint is gone too once undo takes its own
    ASSERT_TRUE(idle(state));
    EXPECT_TRUE(banner().startsWith(u"undo: unknown checkpoint id"_qs)) << banner().toStdString();
    EXPECT_TRUE(banner().contains(u"can no longer be undone"_qs));
    // Neither entry blocks the history any more.
    EXPECT_TRUE(state.edits().waveformUndoStack().isEmpty());
    EXPECT_EQ(state.view().viewport().totalFrames, kFrames - 2000);
    EXPECT_EQ(engineChannels(state), apptest::without(source(), 0, 2000));
}

TEST_F(AppWaveEdits, UpdateTotalFramesHoldsSelectionAndCursorToTheNewLength) {
    struct Case {
        WaveformSelection selection;
        int64_t cursor;
        std::optional<WaveformSelection> expectedSelection;
        int64_t expectedCursor;
    } cases[] = {
        {{100, 900}, 50, WaveformSelection{100, 500}, 50},
        {{600, 900}, 800, std::nullopt, 500},
        {{10, 20}, 30, WaveformSelection{10, 20}, 30},
    };
    for (const Case& c : cases) {
        state.view().setSelection(c.selection);
        state.view().setEditCursorFrame(c.cursor);
        const int64_t revision = state.document().waveformRevision();
        state.view().updateTotalFrames(500);
        EXPECT_EQ(state.view().selection(), c.expectedSelection);
        EXPECT_EQ(state.view().editCursorFrame(), c.expectedCursor);
        EXPECT_EQ(state.view().viewport().totalFrames, 500);
        EXPECT_EQ(state.document().waveformRevision(), revision + 1);
    }
}
