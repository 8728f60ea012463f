// Transition repair as the user drives it, with the real engine on a generated DJ mix and
// re-rendered transitions of it: adding a recording, its match (tempo, pitch, level and both
// joins against the truth), auditions, the splice checked against the rendering, its undo bit
// for bit, replace-all latest first, removal, the options and hints, foreign recordings, stale
// matches, failed splices and the one-audition rule.
#include "app_environment_fixture.h"
#include "loaded_audio.h"

#include "agent/agent_state_publisher.h"
#include "base/working_copies.h"
#include "core/undo_coordinator.h"
#include "host/host_bridge.h"
#include "playback/playback_engine.h"
#include "repair/repair_session.h"
#include "support/await_future.h"
#include "support/test_files.h"
#include "support/transition_mix.h"

#include <QFileInfo>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace morrowdale;
using State = TransitionRepairItem::State;

namespace {

constexpr uint32_t kRate = 44100;
// The mix: 80 s with its transition faded over 35–42 s.
constexpr double kMixSeconds = 80.0, kFadeStart = 35.0, kFadeEnd = 42.0;
// The re-recording: the mix from 20 s to 65 s played 2 % fast and 20 cents sharp, quieter, with
// a short transition of its own over 38–40 s.
constexpr double kFrom = 20.0, kTo = 65.0, kSpeed = 1.02, kCents = 20.0, kGain = 0.6;
constexpr double kNewFadeStart = 38.0, kNewFadeEnd = 40.0;

const repairfixture::Mix& mix() {
    static const repairfixture::Mix m =
        repairfixture::makeMix(kRate, kMixSeconds, kFadeStart, kFadeEnd);
    return m;
}

using apptest::scaledWav;

const QString& mixFile() {
    static const QString path = scaledWav("repair mix.wav", repairfixture::renderMix(mix()));
    return path;
}

const QString& rerecordingFile() {
    static const QString path =
        scaledWav("rerecorded.wav",
                  repairfixture::renderRecording(mix(), kFrom, kTo, kSpeed, kCents, kNewFadeStart,
                                                 kNewFadeEnd),
                  kGain);
    return path;
}

// A stretch of the mix recorded again exactly as it was.
QString exactFile(const std::string& name, double from, double to) {
    return scaledWav(
        name, repairfixture::renderRecording(mix(), from, to, 1.0, 0.0, kFadeStart, kFadeEnd));
}

// The loudness contour of [from, from + count) in 20 ms blocks: resampling and pitch shifting
// keep it where they do not keep the samples.
std::vector<double> envelope(const std::vector<float>& x, size_t from, size_t count) {
    const size_t block = kRate / 50;
    std::vector<double> out;
    for (size_t b = from; b + block <= from + count && b + block <= x.size(); b += block) {
        double e = 0;
        for (size_t i = b; i < b + block; ++i) e += double(x[i]) * x[i];
        out.push_back(std::sqrt(e / block));
    }
    return out;
}

double correlation(const std::vector<float>& a, const std::vector<float>& b, size_t from,
                   size_t count) {
    const std::vector<double> x = envelope(a, from, count), y = envelope(b, from, count);
    double mx = 0, my = 0;
    for (size_t i = 0; i < x.size(); ++i) mx += x[i] / x.size(), my += y[i] / y.size();
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        xy += (x[i] - mx) * (y[i] - my);
        xx += (x[i] - mx) * (x[i] - mx);
        yy += (y[i] - my) * (y[i] - my);
    }
    return xy / std::sqrt(xx * yy + 1e-30);
}

class RepairFlow : public ::testing::Test {
  protected:
    void SetUp() override {
        state_ = std::make_unique<AppEnvironment>(apptest::environment());
        state_->view().setWaveformCanvasWidth(1000.0);
        ASSERT_TRUE(apptest::openAndSettle(*state_, mixFile().toStdString()));
        ASSERT_TRUE(apptest::waitUntil([&] { return state_->playback().totalFrames() > 0; }));
    }

    AppEnvironment& state() { return *state_; }
    RepairSession& repair() { return state_->repair(); }
    TransitionRepairItem item(const QUuid& id) { return repair().item(id).value(); }

    // Adds the recording and waits for its match to end.
    QUuid add(const QString& path) {
        const Outcome<QUuid> added = repair().addRecording(path);
        EXPECT_TRUE(added) << added.text().toStdString();
        if (!added) return {};
        waitMatched(added.value());
        return added.value();
    }
    void waitMatched(const QUuid& id) {
        EXPECT_TRUE(apptest::waitUntil([&] {
            const auto it = repair().item(id);
            return it && it->state != State::matching && it->state != State::queued &&
                   (it->state != State::ready || it->beats);
        }));
        EXPECT_TRUE(apptest::settle(state()));
    }

    std::unique_ptr<AppEnvironment> state_;
};

} // namespace

TEST_F(RepairFlow, ReRecordedTransitionIsMatchedAuditionedSplicedAndUndone) {
    const testaudio::PlanarChannels original = apptest::engineChannels(state());
    const QUuid id = add(rerecordingFile());
    const TransitionRepairItem ready = item(id);
    ASSERT_EQ(ready.state, State::ready) << ready.failure.toStdString();
    ASSERT_TRUE(ready.match);
    const TransitionMatch& m = *ready.match;
    EXPECT_EQ(ready.revision, state().document().waveformRevision());
    EXPECT_NEAR(m.measuredSpeed, kSpeed, kSpeed * 0.002);
    EXPECT_NEAR(m.measuredPitchStart, kCents, 3.0);
    EXPECT_NEAR(m.measuredPitchEnd, kCents, 3.0);
    // The corrected recording runs at the mix's speed: a clip second is a mix second.
    const auto truth = [&](double clip) { return kFrom + clip * kSpeed / m.appliedSpeed; };
    EXPECT_NEAR(m.mixStart, truth(m.clipStart), 0.02);
    EXPECT_NEAR(m.mixEnd, truth(m.clipEnd), 0.02);
    EXPECT_LT(m.mixStart, kNewFadeStart);
    EXPECT_GT(m.mixEnd, kNewFadeEnd);
    // Quieter by 20·log10(0.6) ≈ −4.4 dB, which the splice makes up for.
    EXPECT_NEAR(ready.levelCompensationDb(), -20.0 * std::log10(kGain), 1.0);
    EXPECT_TRUE(ready.recordingPeaks);
    EXPECT_NEAR(ready.recordingDuration, (kTo - kFrom) / kSpeed, 0.01);
    ASSERT_TRUE(ready.beats);
    EXPECT_GT(ready.beats->mixStartBPM + ready.beats->mixEndBPM, -1.0);
    // The recording was copied into the private working folder for the engine.
    const QString copy = repair().stagedCopy(id);
    EXPECT_TRUE(QFileInfo::exists(copy));
    EXPECT_NE(copy, rerecordingFile());
    EXPECT_TRUE(copy.startsWith(ensureProcessWorkingDir().value()));

    // Both joins: three seconds either side, the cursor standing at the join while the new
    // recording plays.
    for (const bool ending : {false, true}) {
        const Outcome<> played = apptest::finished(repair().previewRepair(id, ending));
        ASSERT_TRUE(played) << played.text().toStdString();
        EXPECT_EQ(state().audition().transitionPreviewKind(),
                  TransitionPreviewKind{TransitionPreviewKind::Join{ending}});
        EXPECT_EQ(state().audition().transitionPreviewItemID(), id);
        EXPECT_NEAR(state().audition().transitionPreviewPlayback().totalFrames(), 6 * kRate, 2);
        EXPECT_TRUE(state().audition().transitionPreviewPlayback().isPlaying());
    }
    state().audition().stopTransitionPreview();

    // The match is pitch-shifted, so not sample-verified: it waits for the user's check.
    EXPECT_FALSE(m.timingVerified);
    EXPECT_DOUBLE_EQ(ready.fade, 0.05);
    EXPECT_FALSE(repair().canReplaceTransition(id));
    repair().setReviewed(id, true);
    ASSERT_TRUE(repair().canReplaceTransition(id));
    const int64_t framesBefore = state().view().viewport().totalFrames;
    const Outcome<> spliced = apptest::finished(repair().replaceTransition(id));
    ASSERT_TRUE(spliced) << spliced.text().toStdString();
    ASSERT_TRUE(apptest::idle(state()));
    EXPECT_EQ(item(id).state, State::applied);
    EXPECT_FALSE(item(id).expanded);
    ASSERT_EQ(state().edits().waveformUndoStack().size(), 1);
    EXPECT_EQ(state().edits().waveformUndoStack().last().kind,
              WaveformEditCheckpoint::Kind::replaceTransition);
    EXPECT_EQ(state().edits().waveformUndoStack().last().totalFrames, framesBefore);
    EXPECT_EQ(state().document().audioBusy(), AudioBusyState::idle());
    EXPECT_FALSE(state().audition().transitionApplying());
    EXPECT_EQ(state().view().editCursorFrame(), static_cast<int64_t>(m.mixStart * kRate));
    EXPECT_EQ(state().playback().totalFrames(), state().view().viewport().totalFrames);

    // The mix now holds the new transition: over the spliced stretch it follows a rendering of
    // the mix with the new transition, not the old mix.
    const testaudio::PlanarChannels after = apptest::engineChannels(state());
    const testaudio::PlanarChannels newTransition = repairfixture::renderRecording(
        mix(), 0.0, kMixSeconds, 1.0, 0.0, kNewFadeStart, kNewFadeEnd);
    const auto from = static_cast<size_t>((kFadeStart + 0.5) * kRate);
    const auto count = static_cast<size_t>((kNewFadeEnd - kFadeStart) * kRate);
    const double toNew = correlation(after[0], newTransition[0], from, count);
    const double toOld = correlation(after[0], original[0], from, count);
    EXPECT_GT(toNew, 0.9);
    EXPECT_LT(toOld, toNew - 0.05);
    std::printf("splice follows the new transition: %.3f, the old mix: %.3f\n", toNew, toOld);
    // At the mix's level again.
    double energyAfter = 0, energyNew = 0;
    for (size_t i = from; i < from + count; ++i) {
        energyAfter += double(after[0][i]) * after[0][i];
        energyNew += double(newTransition[0][i]) * newTransition[0][i];
    }
    EXPECT_NEAR(10.0 * std::log10(energyAfter / energyNew), 0.0, 1.0);

    // Undo puts the mix back bit for bit; the item keeps its place as applied.
    const Outcome<> undone = apptest::finished(state().undo().undoEdit());
    ASSERT_TRUE(undone) << undone.text().toStdString();
    ASSERT_TRUE(apptest::idle(state()));
    EXPECT_EQ(apptest::engineChannels(state()), original);
    EXPECT_EQ(state().view().viewport().totalFrames, framesBefore);

    // Removal takes the item and its private copy away.
    repair().removeRepair(id);
    EXPECT_FALSE(repair().item(id));
    EXPECT_FALSE(QFileInfo::exists(copy));
}

TEST_F(RepairFlow, ReplaceAllSplicesLatestFirstAndCountsThem) {
    const QUuid early = add(exactFile("early.wav", 5.0, 25.0));
    const QUuid late = add(exactFile("late.wav", 48.0, 70.0));
    ASSERT_EQ(item(early).state, State::ready) << item(early).failure.toStdString();
    ASSERT_EQ(item(late).state, State::ready) << item(late).failure.toStdString();
    // Adding the second collapsed the first.
    EXPECT_FALSE(item(early).expanded);
    EXPECT_TRUE(item(late).expanded);
    ASSERT_EQ(repair().readyRepairs().size(), 2);
    EXPECT_EQ(repair().expandedReadyRepair()->id, late);
    for (const QUuid& id : {early, late})
        if (!repair().canReplaceTransition(id)) repair().setReviewed(id, true);

    QList<QUuid> appliedOrder;
    QObject::connect(&repair(), &RepairSession::repairsChanged, &state(), [&] {
        for (const TransitionRepairItem& it : state().repair().repairs())
            if (it.state == State::applied && !appliedOrder.contains(it.id))
                appliedOrder.append(it.id);
    });
    const Outcome<int> all = apptest::finished(repair().replaceAllTransitions());
    ASSERT_TRUE(all) << all.text().toStdString();
    ASSERT_TRUE(apptest::idle(state()));
    EXPECT_EQ(all.value(), 2);
    EXPECT_EQ(appliedOrder, (QList<QUuid>{late, early}));
    EXPECT_EQ(state().edits().waveformUndoStack().size(), 2);
    EXPECT_EQ(state().publisher().toast(),
              u"2 of 2 transitions replaced \u2014 Ctrl+Z undoes one at a time. Export when the "
              u"set is done."_qs);
    // Nothing is left to splice.
    EXPECT_TRUE(apptest::finished(repair().replaceAllTransitions()).isRefused());

    repair().removeRepair(late);
    repair().removeRepair(early);
    EXPECT_TRUE(state().repair().repairs().isEmpty());
    EXPECT_FALSE(state().audition().transitionHighlight());
}

TEST_F(RepairFlow, OptionsAndHintsSteerTheMatch) {
    const QUuid id = add(rerecordingFile());
    ASSERT_EQ(item(id).state, State::ready) << item(id).failure.toStdString();
    const TransitionMatch first = *item(id).match;

    // Level: off gives no gain; the crossfade and level options clear the review mark.
    repair().setReviewed(id, true);
    repair().setMatchLevel(id, false);
    EXPECT_EQ(item(id).levelCompensationDb(), 0.0);
    EXPECT_FALSE(item(id).reviewed);
    repair().setReviewed(id, true);
    repair().setFade(id, 0.25);
    EXPECT_FALSE(item(id).reviewed);
    EXPECT_EQ(item(id).state, State::ready);

    // Without tempo and pitch matching the recording is used as it is: 2 % fast, and sharp by
    // the 20 cents and what playing fast added.
    repair().setMatchTempo(id, false);
    EXPECT_EQ(item(id).state, State::matching);
    repair().setMatchPitch(id, false); // refused while matching: one request at a time
    waitMatched(id);
    repair().matchRepair(id);
    waitMatched(id);
    ASSERT_EQ(item(id).state, State::ready) << item(id).failure.toStdString();
    EXPECT_EQ(item(id).match->appliedSpeed, 1.0);
    EXPECT_EQ(item(id).match->appliedPitchStart, 0.0);
    EXPECT_NEAR(item(id).match->startPitchCents, kCents + 1200.0 * std::log2(kSpeed), 4.0);
    // A new match sets the crossfade from its timing again.
    EXPECT_DOUBLE_EQ(item(id).fade, item(id).match->timingVerified ? 0.0 : 0.05);

    // A hint makes a matched item stale until it is matched again.
    repair().setHints(id, [&](TransitionRepairItem& it) {
        it.flexibleMatch = true;
        it.startHint = first.mixStart;
        it.endHint = first.mixEnd;
        it.searchRadius = 3.0;
        it.startClipHint = first.clipStart;
        it.clipSearchRadius = 3.0;
    });
    EXPECT_EQ(item(id).state, State::stale);
    EXPECT_EQ(item(id).statusLine().endsWith(u" \u00b7 mix changed, match again"_qs), true);
    repair().setMatchTempo(id, true);
    repair().setMatchPitch(id, true); // refused: matching already
    waitMatched(id);
    repair().matchRepair(id);
    waitMatched(id);
    ASSERT_EQ(item(id).state, State::ready) << item(id).failure.toStdString();
    EXPECT_NEAR(item(id).match->mixStart, first.mixStart, 3.0);
    EXPECT_NEAR(item(id).match->mixEnd, first.mixEnd, 3.0);

    // Hints where nothing of the recording lies, searched narrowly, find no anchor.
    repair().setHints(id, [](TransitionRepairItem& it) {
        it.startHint = 3.0;
        it.endHint = 75.0;
        it.searchRadius = 1.0;
        it.startClipHint = 1.0;
        it.endClipHint = 2.0;
        it.clipSearchRadius = 1.0;
    });
    repair().matchRepair(id);
    waitMatched(id);
    EXPECT_EQ(item(id).state, State::failed);
    EXPECT_FALSE(item(id).failure.isEmpty());
    EXPECT_EQ(item(id).statusLine(), item(id).failure);
}

// The hint controls of a row: a ticked hint starts at the edit cursor as it stands at the tick
// (mix) or at the recording's start or 30 s before its end (recording); the Selection button
// takes the selection's nearer edge for each join; every change makes a matched item stale.
TEST_F(RepairFlow, SearchHintsComeFromTheCursorTheSelectionAndTheRecording) {
    TransitionRepairItem queued(u"queued.wav"_qs);
    queued.recordingDuration = 45.0;
    TransitionRepairItem shortTake(u"short.wav"_qs);
    shortTake.recordingDuration = 20.0;
    TransitionRepairItem matched(u"matched.wav"_qs);
    matched.state = State::ready;
    matched.reviewed = true;
    matched.match = TransitionMatch{};
    TransitionRepairItem matching(u"matching.wav"_qs);
    matching.state = State::matching;
    repair().setRepairs({queued, shortTake, matched, matching});
    const QUuid q = queued.id;
    state().view().setEditCursorFrame(31 * kRate);

    struct Case {
        QUuid id;
        bool ending, recordingSide;
        double expected;
    };
    for (const Case& c :
         {Case{q, false, false, 31.0}, Case{q, true, false, 31.0}, Case{q, false, true, 0.0},
          Case{q, true, true, 15.0}, Case{shortTake.id, true, true, 0.0}}) {
        repair().setHintEnabled(c.id, c.ending, c.recordingSide, true);
        const TransitionRepairItem it = item(c.id);
        const std::optional<double> hint = c.recordingSide
                                               ? (c.ending ? it.endClipHint : it.startClipHint)
                                               : (c.ending ? it.endHint : it.startHint);
        ASSERT_TRUE(hint) << c.ending << c.recordingSide;
        EXPECT_DOUBLE_EQ(*hint, c.expected) << c.ending << c.recordingSide;
    }
    repair().setHintEnabled(q, false, false, false);
    EXPECT_FALSE(item(q).startHint);

    // Typed and clicked positions; the cursor as it is now.
    repair().setHint(q, false, true, -3.0);
    EXPECT_EQ(item(q).startClipHint, 0.0);
    repair().setHint(q, true, true, 12.5);
    EXPECT_EQ(item(q).endClipHint, 12.5);
    state().view().setEditCursorFrame(8 * kRate);
    repair().setMixHintToCursor(q, false);
    EXPECT_EQ(item(q).startHint, 8.0);

    // No selection, or an empty one, gives nothing; a backwards one its nearer edges.
    EXPECT_FALSE(repair().selectionGivesHint());
    repair().setMixHintToSelection(q, true);
    EXPECT_EQ(item(q).endHint, 31.0);
    state().view().setSelection(WaveformSelection{36 * kRate, 36 * kRate});
    EXPECT_FALSE(repair().selectionGivesHint());
    state().view().setSelection(WaveformSelection{44 * kRate, 36 * kRate});
    ASSERT_TRUE(repair().selectionGivesHint());
    repair().setMixHintToSelection(q, false);
    repair().setMixHintToSelection(q, true);
    EXPECT_EQ(item(q).startHint, 36.0);
    EXPECT_EQ(item(q).endHint, 44.0);

    repair().setSearchRadius(q, false, 2.5);
    repair().setSearchRadius(q, true, 4.0);
    repair().setFlexibleMatch(q, true);
    EXPECT_EQ(item(q).searchRadius, 2.5);
    EXPECT_EQ(item(q).clipSearchRadius, 4.0);
    EXPECT_TRUE(item(q).flexibleMatch);
    repair().clearRecordingHints(q);
    EXPECT_FALSE(item(q).startClipHint || item(q).endClipHint);
    EXPECT_EQ(item(q).startHint, 36.0);
    EXPECT_EQ(item(q).state, State::queued);

    // A matched item must be matched again; one being matched keeps its state.
    repair().setMixHintToCursor(matched.id, true);
    EXPECT_EQ(item(matched.id).state, State::stale);
    EXPECT_FALSE(item(matched.id).reviewed);
    repair().setFlexibleMatch(matching.id, true);
    EXPECT_EQ(item(matching.id).state, State::matching);
    EXPECT_TRUE(item(matching.id).flexibleMatch);

    // Closing a row keeps what it holds.
    repair().collapseRepair(q);
    EXPECT_FALSE(item(q).expanded);
    EXPECT_EQ(item(q).startHint, 36.0);
}

// A field committed as it shows (Return, or the focus leaving it) changes nothing the match
// depends on: the ready row stays ready and checked. A real change still makes it stale.
TEST_F(RepairFlow, FieldsCommittedUnchangedLeaveTheMatchReady) {
    TransitionRepairItem ready(u"ready.wav"_qs);
    ready.state = State::ready;
    ready.reviewed = true;
    ready.startHint = 61.28745; // the cursor's place: the field shows 1:01.287
    ready.endClipHint = 30.0;
    ready.match = TransitionMatch{};
    ready.match->mixStart = 61.0004;
    ready.match->clipEnd = 42.1234567;
    repair().setRepairs({ready});
    const QUuid id = ready.id;
    const auto unchanged = [&](const char* what) {
        EXPECT_EQ(item(id).state, State::ready) << what;
        EXPECT_TRUE(item(id).reviewed) << what;
    };
    repair().setHint(id, false, false, 61.287); // as the field reads it back
    unchanged("mix hint");
    repair().setHint(id, true, true, 30.0);
    unchanged("recording hint");
    repair().setSearchRadius(id, false, 20.0);
    repair().setSearchRadius(id, true, 15.0);
    unchanged("radii");
    repair().setFlexibleMatch(id, false);
    unchanged("flexible");
    repair().setSplicePoint(id, false, false, 61.000);
    repair().setSplicePoint(id, true, true, 42.123);
    unchanged("splice points");
    EXPECT_TRUE(item(id).match->timingVerified == ready.match->timingVerified);
    repair().setFade(id, ready.fade);
    repair().setMatchLevel(id, ready.matchLevel);
    repair().setMatchTempo(id, ready.matchTempo); // no match again
    unchanged("options");

    repair().setHint(id, false, false, 61.3);
    EXPECT_EQ(item(id).state, State::stale);
    EXPECT_FALSE(item(id).reviewed);
}

TEST_F(RepairFlow, ForeignRecordingFailsWithTheEnginesReason) {
    const QString foreign = scaledWav(
        "foreign.wav", repairfixture::renderMix(repairfixture::makeMix(kRate, 40.0, 15, 20, 99)));
    const QUuid id = add(foreign);
    EXPECT_EQ(item(id).state, State::failed);
    EXPECT_EQ(item(id).failure,
              u"Could not find both ends reliably. Include more clean audio, or use Guided "
              u"matching and say where in the mix and in the recording each join sits."_qs);
    EXPECT_FALSE(item(id).match);
    EXPECT_FALSE(repair().canReplaceTransition(id));
}

TEST_F(RepairFlow, AnEditElsewhereMakesTheMatchStaleUntilMatchedAgain) {
    const QUuid id = add(exactFile("stretch.wav", 48.0, 70.0));
    ASSERT_EQ(item(id).state, State::ready) << item(id).failure.toStdString();
    const TransitionMatch before = *item(id).match;
    state().view().setSelection(WaveformSelection{kRate * 2, kRate * 4});
    ASSERT_TRUE(apptest::finished(state().edits().cutSelection()));
    ASSERT_TRUE(apptest::idle(state()));
    EXPECT_EQ(item(id).state, State::stale);
    EXPECT_FALSE(repair().canReplaceTransition(id));
    EXPECT_TRUE(apptest::finished(repair().previewRepair(id, false)).isRefused());
    repair().matchRepair(id);
    waitMatched(id);
    ASSERT_EQ(item(id).state, State::ready) << item(id).failure.toStdString();
    EXPECT_NEAR(item(id).match->mixStart, before.mixStart - 2.0, 0.02);
    EXPECT_EQ(item(id).revision, state().document().waveformRevision());
}

TEST_F(RepairFlow, RefusalsChangeNothing) {
    AppEnvironment empty(apptest::environment());
    const Outcome<QUuid> refused = empty.repair().addRecording(rerecordingFile());
    EXPECT_TRUE(refused.isRefused());
    EXPECT_EQ(refused.text(), u"Open the mix first."_qs);
    EXPECT_TRUE(empty.repair().repairs().isEmpty());

    // While a splice holds the audio, a match is refused and the item stays queued.
    const QUuid id = add(exactFile("held.wav", 48.0, 70.0));
    state().audition().setTransitionApplying(true);
    EXPECT_EQ(repair().matchAdmission(id).text(), BusyGate::kBusyMessage);
    EXPECT_TRUE(repair().matchRepair(id).isRefused());
    EXPECT_EQ(state().publisher().toast(), BusyGate::kBusyMessage);
    EXPECT_FALSE(repair().canReplaceTransition(id));
    state().audition().setTransitionApplying(false);
}

TEST_F(RepairFlow, FailedSplicesKeepEveryUndoPoint) {
    // Four wave edits hold half of the engine's eight checkpoint slots; their undos need the
    // other half for the redo entries they push.
    constexpr int kEdits = 4;
    const testaudio::PlanarChannels original = apptest::engineChannels(state());
    for (int i = 0; i < kEdits; ++i) {
        state().view().setSelection(WaveformSelection{kRate * (i + 1), kRate * (i + 1) + 100});
        ASSERT_TRUE(apptest::finished(state().edits().cutSelection()));
        ASSERT_TRUE(apptest::idle(state()));
    }
    ASSERT_EQ(state().edits().waveformUndoStack().size(), kEdits);
    const QUuid id = add(exactFile("lost.wav", 48.0, 70.0));
    ASSERT_EQ(item(id).state, State::ready) << item(id).failure.toStdString();
    // The engine lets go of its copy: every splice of it now fails.
    state().hostBridge().discardRepair(item(id).match->repairID).waitForFinished();
    for (int attempt = 0; attempt < 4; ++attempt) {
        repair().update(id, [](TransitionRepairItem& it) {
            it.state = State::ready;
            it.reviewed = true;
        });
        const Outcome<> failed = apptest::finished(repair().replaceTransition(id));
        ASSERT_TRUE(failed.isFailed());
        EXPECT_EQ(failed.text(),
                  u"The mix changed. Match the replacement again before applying."_qs);
        EXPECT_EQ(item(id).state, State::failed);
        EXPECT_EQ(item(id).failure, failed.text());
        EXPECT_FALSE(state().audition().transitionApplying());
        EXPECT_EQ(state().document().audioBusy(), AudioBusyState::idle());
    }
    ASSERT_EQ(state().edits().waveformUndoStack().size(), kEdits);
    for (int i = kEdits; i > 0; --i) {
        ASSERT_EQ(state().edits().waveformUndoStack().size(), i);
        const Outcome<> undone = apptest::finished(state().undo().undoEdit());
        ASSERT_TRUE(undone) << i << ": " << undone.text().toStdString();
        ASSERT_TRUE(apptest::idle(state()));
    }
    EXPECT_EQ(apptest::engineChannels(state()), original);
}

TEST_F(RepairFlow, OnlyOneAuditionPlaysAndTheMixStopsIt) {
    const QUuid id = add(exactFile("listen.wav", 48.0, 70.0));
    ASSERT_EQ(item(id).state, State::ready) << item(id).failure.toStdString();
    repair().previewRepair(id, false); // left to render
    const Outcome<> second = apptest::finished(repair().previewRepairWindow(id, true, false));
    ASSERT_TRUE(second) << second.text().toStdString();
    EXPECT_TRUE(apptest::settle(state()));
    EXPECT_EQ(state().audition().transitionPreviewKind(),
              (TransitionPreviewKind{TransitionPreviewKind::Window{true, false}}));
    // The mix-window audition moves the cursor with the sound, from the window's start.
    const int64_t windowStart = std::llround(item(id).match->endMixWindow.lower * kRate);
    EXPECT_TRUE(apptest::waitUntil([&] { return state().view().editCursorFrame() > windowStart; }));
    // Playing the mix stops it.
    state().playback().play();
    EXPECT_FALSE(state().audition().transitionPreviewKind());
    EXPECT_FALSE(state().audition().transitionPreviewPlayback().isPlaying());
    state().playback().pause();
    // So does any change of the mix.
    ASSERT_TRUE(apptest::finished(repair().previewRepairWindow(id, false, true)));
    state().view().setSelection(WaveformSelection{kRate, kRate * 2});
    ASSERT_TRUE(apptest::finished(state().edits().cutSelection()));
    EXPECT_FALSE(state().audition().transitionPreviewKind());
}

TEST(RepairPreviewCursor, JoinAuditionsMapPreviewFramesToTheMix) {
    // A beginning join at 61.25 s: the cursor runs with the mix up to the join, then waits.
    const int64_t join = 2701125, context = 132300;
    EXPECT_EQ(RepairSession::previewFrameToMixFrame(0, false, context, join), 2568825);
    EXPECT_EQ(RepairSession::previewFrameToMixFrame(132299, false, context, join), 2701124);
    EXPECT_EQ(RepairSession::previewFrameToMixFrame(132300, false, context, join), join);
    // An end join at 75.5 s: the cursor waits at the join, then runs on.
    EXPECT_EQ(RepairSession::previewFrameToMixFrame(100, true, context, 3329550), 3329550);
    EXPECT_EQ(RepairSession::previewFrameToMixFrame(context + 10, true, context, 3329550), 3329560);
    // A join 1.5 s into the mix: the preview starts at the mix's first frame.
    EXPECT_EQ(RepairSession::previewFrameToMixFrame(0, false, 66150, 66150), 0);
}
