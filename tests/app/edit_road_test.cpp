// The edit road: every engine edit, whichever feature makes it, moves the audio's revision exactly
// once and is heard exactly once by the features that follow the audio, with what moved where.
#include "app_environment_fixture.h"
#include "core/audio_changes.h"
#include "core/wave_edits.h"
#include "document/audio_document.h"
#include "document/view_navigation.h"
#include "mixcheck/mix_check_session.h"
#include "playback/playback_engine.h"
#include "support/mix_signals.h"
#include "support/operation_outcome.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <functional>

using namespace morrowdale;

namespace {

// Frame positions below are seconds times this rate, so kRate * 33 is the frame 33 seconds into
// the mix.
const int64_t kRate = testaudio::kMixRate;
using Kind = WaveformEditCheckpoint::Kind;

// What one edit should have told the followers.
struct Expected {
    // Whether the change must carry the replaced stretch as lower, upper and delta; in the table
    // below the fix alone expects it.
    bool span = false;
    bool recorded = false;
    // The undo entry's kind, where the edit decides it (a fix's depends on what was measured).
    std::optional<Kind> kind;
    // Empty when the change must carry no restore; otherwise true for an undo and false for a
    // redo.
    std::optional<bool> restoreUndo;
};

} // namespace

TEST(EditRoad, EveryEditMovesTheRevisionOnceAndIsHeardOnce) {
    // Declared before the environment so that both outlive it: the callbacks registered below hold
    // references to them.
    QList<AudioChange> heard;
    int steps = 0;
    AppEnvironment state(apptest::environment());
    state.view().setWaveformCanvasWidth(1000.0);
    ASSERT_TRUE(apptest::started(state.opening().open(apptest::plantedMixFile())));
    ASSERT_TRUE(apptest::settle(state));
    ASSERT_TRUE(apptest::waitUntil([&] { return state.playback().totalFrames() > 0; }));
    // Following starts once the file is open and settled, so the changes made by opening are not
    // counted.
    state.changes().followNow([&](const AudioChange& change) { heard.append(change); });
    QObject::connect(&state.document(), &AudioDocument::waveformRevisionChanged, &state.document(),
                     [&] { ++steps; });

    state.mixCheck().proposeSpliceForSelection(FrameRange{kRate * 33, kRate * 39});
    ASSERT_TRUE(apptest::waitUntil([&] { return !state.mixCheck().proposingCut(); },
                                   std::chrono::seconds(60)));
    ASSERT_TRUE(state.mixCheck().proposedCut());
    // A copy taken before the fix runs, because the span check compares the change with these
    // bounds afterwards.
    const FrameRange fixed = state.mixCheck().proposedCut()->range;

    struct Case {
        const char* edit;
        std::function<QCoro::Task<Outcome<>>()> run;
        Expected expected;
    };
    // The rows run in order on one document: paste needs what the cut took, and undo and redo need
    // the edits before them. Each edit starts when its row calls run, not when the table is built.
    const Case cases[] = {
        {"fix",
         [&] { return state.mixCheck().applyProposedCut(); },
         {true, true, std::nullopt, {}}},
        {"cut",
         [&] {
             state.view().setSelection(WaveformSelection{kRate * 5, kRate * 6});
             return state.edits().cutSelection();
         },
         {false, true, Kind::cut, {}}},
        {"paste", [&] { return state.edits().paste(); }, {false, true, Kind::paste, {}}},
        {"undo", [&] { return state.edits().undoEdit(); }, {false, false, std::nullopt, true}},
        {"redo", [&] { return state.edits().redoEdit(); }, {false, false, std::nullopt, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit);
        heard.clear();
        steps = 0;
        const int64_t before = state.view().viewport().totalFrames;
        const Outcome<> done = apptest::finished(c.run());
        ASSERT_TRUE(done) << done.text().toStdString();
        // Settling before the counts are read lets a late second notification show up as a
        // failure.
        ASSERT_TRUE(apptest::settle(state));
        EXPECT_EQ(steps, 1);
        // Stops the test here on an empty list, since first() needs an element.
        ASSERT_EQ(heard.size(), 1);
        const AudioChange& change = heard.first();
        EXPECT_EQ(change.revision, state.document().waveformRevision());
        EXPECT_EQ(change.span.has_value(), c.expected.span);
        if (change.span) {
            EXPECT_EQ(change.span->lower, fixed.start);
            EXPECT_EQ(change.span->upper, fixed.end);
            // The delta is the new length minus the old one, so a fix that shortens the audio by
            // 100 frames reports -100.
            EXPECT_EQ(change.span->delta, state.view().viewport().totalFrames - before);
        }
        ASSERT_EQ(change.recorded.has_value(), c.expected.recorded);
        if (change.recorded) {
            if (c.expected.kind) EXPECT_EQ(change.recorded->kind, *c.expected.kind);
            // The undo entry holds the length from before the edit, not the new one.
            EXPECT_EQ(change.recorded->totalFrames, before);
        }
        EXPECT_EQ(change.restore.has_value(), c.expected.restoreUndo.has_value());
        if (change.restore) EXPECT_EQ(change.restore->undo, *c.expected.restoreUndo);
    }
}
