// The mix check as the user drives it, with the real engine on a generated DJ mix with planted
// problems: scanning with progress, stale scans, noise judgements over a rescan, proposals for
// the planted problems, auditions, applying a fix and undoing it, and the flag exports.
#include "agent/agent_state_publisher.h"
#include "app_environment_fixture.h"
#include "core/undo_coordinator.h"
#include "host/host_bridge.h"
#include "loaded_audio.h"
#include "mixcheck/fix_math.h"
#include "mixcheck/mix_check_session.h"
#include "playback/playback_engine.h"
#include "playback/prepared_playback.h"
#include "repair/repair_session.h"
#include "support/await_future.h"
#include "support/mix_signals.h"
#include "support/natural_mix.h"
#include "support/state_access.h"
#include "support/test_files.h"

#include <QDir>
#include <QFile>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace morrowdale;
using testaudio::kMixRate;
using testaudio::MixPlan;

namespace {

// Frames per second as a 64-bit integer, so a time in whole seconds becomes an exact frame
// position: kRate * 150 is the frame at 150 s.
const int64_t kRate = kMixRate;

using apptest::plantedMixFile;

// Gives each test its own environment with the planted mix already open. The helpers build on one
// another: propose() wants a flag, usually one found after scan(), and apply() acts on whatever
// proposal stands in the session at that moment.
class MixCheckFlow : public ::testing::Test {
  protected:
    // A failed ASSERT here makes gtest skip the test body, so the tests may take the document's
    // audio and a loaded player for granted.
    void SetUp() override {
        state_ = std::make_unique<AppEnvironment>(apptest::environment());
        // RevealListenAndBarStart counts on this width: 60 % of 1000 pixels is the 600 in its zoom
        // check.
        state_->view().setWaveformCanvasWidth(1000.0);
        ASSERT_TRUE(apptest::started(state_->opening().open(plantedMixFile())));
        ASSERT_TRUE(apptest::settle(*state_));
        ASSERT_TRUE(state_->document().audio());
        // The player reports its own length, so it is waited for separately from the document;
        // tests that read or move the playhead need it loaded.
        ASSERT_TRUE(apptest::waitUntil([&] { return state_->playback().totalFrames() > 0; }));
    }

    AppEnvironment& state() { return *state_; }

    // Runs one scan to its end and demands that it left no error. The ASSERTs leave only this
    // helper when they fail, so the calling test still goes on with its next line.
    void scan() {
        state().mixCheck().scanMix();
        // The session has to report scanning as soon as the call returns; otherwise the wait below
        // could pass before the scan had begun.
        ASSERT_TRUE(state().mixCheck().mixScanning());
        ASSERT_TRUE(apptest::waitUntil([&] { return !state().mixCheck().mixScanning(); }));
        ASSERT_FALSE(state().mixCheck().mixScanError())
            << state().mixCheck().mixScanError()->toStdString();
    }

    // The first flag of `kind` whose stretch covers `at`.
    std::optional<MixIssue> flagCovering(MixIssueKind kind, double at) const {
        // Both ends count as covered, and the first match in list order wins when several flags of
        // the kind overlap.
        for (const MixIssue& issue : state_->mixCheck().mixIssues())
            if (issue.kind == kind && issue.start <= at && at <= issue.end) return issue;
        return std::nullopt;
    }

    // The first flag of `kind` starting within `tolerance` seconds of `at`.
    std::optional<MixIssue> flagNear(MixIssueKind kind, double at, double tolerance) const {
        // Only the start is compared: with a tolerance of 0.05, a flag starting 0.04 s off matches
        // whatever its length.
        for (const MixIssue& issue : state_->mixCheck().mixIssues())
            if (issue.kind == kind && std::abs(issue.start - at) <= tolerance) return issue;
        return std::nullopt;
    }

    // Proposes the fix of `issue` and waits for the measurement.
    std::optional<ProposedCut> propose(const MixIssue& issue) {
        // The returned task is not awaited; the end is seen by polling proposingCut(). An empty
        // result means no proposal stands, which callers must assert before using it.
        state().mixCheck().proposeFixForIssue(issue);
        // EXPECT and not ASSERT, because a fatal gtest assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(apptest::waitUntil([&] { return !state().mixCheck().proposingCut(); }));
        return state().mixCheck().proposedCut();
    }

    // Applies the proposal and waits for how the apply ended.
    Outcome<> apply() {
        // The task is kept in a variable while waitFor() spins an event loop, so work that
        // finishes through Qt events can complete before the outcome is returned.
        auto applying = state().mixCheck().applyProposedCut();
        return QCoro::waitFor(applying);
    }

    // Null until SetUp() fills it. The fixture owns it, so it goes away with the test and no
    // flags, marks or undo entries reach the next one.
    std::unique_ptr<AppEnvironment> state_;
    // The default plan stands for the layout of the opened file: its times, in seconds, are what
    // the tests look up flags by.
    MixPlan plan_;
};

} // namespace

TEST_F(MixCheckFlow, ScanFlagsThePlantedProblemsWithStagedProgress) {
    QStringList stages;
    // Connected before the scan starts, so the first stage is heard too. Repeated signals with an
    // unchanged stage are folded into one entry, which makes the size below a count of stage
    // changes.
    QObject::connect(&state().mixCheck(), &MixCheckSession::mixScanStageChanged, [&] {
        if (stages.isEmpty() || stages.last() != state().mixCheck().mixScanStage())
            stages.append(state().mixCheck().mixScanStage());
    });
    QList<double> fractions;
    QObject::connect(&state().mixCheck(), &MixCheckSession::mixScanProgressChanged,
                     [&] { fractions.append(state().mixCheck().mixScanProgress()); });
    // Taken before the scan, so that the search further down looks at lines logged from here on.
    const auto linesBefore = apptest::logLines().size();
    scan();

    EXPECT_GE(stages.size(), 3) << stages.join(u", "_qs).toStdString();
    EXPECT_EQ(stages.last(), u"done"_qs);
    EXPECT_GE(fractions.last(), 0.99);
    // Equal revisions mean that the flags describe the audio as it is now; the stale-scan test
    // checks the opposite case.
    EXPECT_EQ(state().mixCheck().mixScanRevision(), state().document().waveformRevision());
    struct Expected {
        MixIssueKind kind;
        double at, tolerance;
    };
    // The tolerance differs by kind: a silence must be found within 0.05 s, a dropout within 0.1
    // s, while a loop's start may be up to a second off.
    const Expected planted[] = {{MixIssueKind::silence, plan_.silenceStart, 0.05},
                                {MixIssueKind::dropout, plan_.dropoutStart, 0.1},
                                {MixIssueKind::loop, plan_.loopStart(), 1.0}};
    for (const Expected& e : planted)
        EXPECT_TRUE(flagNear(e.kind, e.at, e.tolerance)) << mixIssueKindText(e.kind).toStdString();
    // The jump is looked up by coverage: the planted instant must lie inside the flagged stretch,
    // wherever that stretch begins.
    EXPECT_TRUE(flagCovering(MixIssueKind::timingJump, plan_.jumpAt));
    const QStringList lines = apptest::newLogLines(linesBefore);
    // The logged count has to agree with the list; with 7 flags the line must contain "mix scan: 7
    // flags in ".
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& line) {
        return line.contains(
            u"mix scan: %1 flags in "_qs.arg(state().mixCheck().mixIssues().size()));
    })) << lines.join(u"\n"_qs).toStdString();
}

TEST_F(MixCheckFlow, ScanOfChangedAudioIsRefusedAndNoiseJudgementsCarryOver) {
    scan();
    const QList<MixIssue> first = state().mixCheck().mixIssues();
    const auto silence = flagNear(MixIssueKind::silence, plan_.silenceStart, 0.05);
    ASSERT_TRUE(silence);
    // The judgement is set by id, yet has to survive a rescan that hands out new ids.
    state().mixCheck().setIssueNoise(silence->id, true);

    // A cut while the scan runs: the result belongs to audio that is gone.
    state().mixCheck().scanMix();
    // Removes the second from 150 s to 151 s without waiting for the scan just started, so the
    // revision moves on under it.
    state().view().setSelection(WaveformSelection{kRate * 150, kRate * 151});
    state().edits().cutSelection();
    ASSERT_TRUE(apptest::waitUntil([&] { return !state().mixCheck().mixScanning(); }));
    ASSERT_TRUE(apptest::settle(state()));
    EXPECT_EQ(state().mixCheck().mixScanError(),
              u"The mix changed during the scan. Scan again."_qs);
    // The stale result is thrown away and not merged: the earlier list stays, still marked with
    // the revision it was made for.
    EXPECT_EQ(state().mixCheck().mixIssues().size(), first.size());
    EXPECT_NE(state().mixCheck().mixScanRevision(), state().document().waveformRevision());

    scan();
    // The same lookup works after the cut because the cut at 150 s leaves the planted silence in
    // its place.
    const auto again = flagNear(MixIssueKind::silence, plan_.silenceStart, 0.05);
    ASSERT_TRUE(again);
    // A new id with the noise mark kept shows that the judgement is carried over by something
    // other than the id.
    EXPECT_NE(again->id, silence->id);
    EXPECT_TRUE(again->noise);
    EXPECT_FALSE(state().mixCheck().selectedIssueID());
}

TEST_F(MixCheckFlow, ProposalsForThePlantedProblems) {
    scan();
    // Kept as the upper bound for the end of the loop cut below.
    const int64_t total = state().view().viewport().totalFrames;

    // A dropout: a cut from the bar before it to the bar after it.
    const auto dropout = flagNear(MixIssueKind::dropout, plan_.dropoutStart, 0.1);
    ASSERT_TRUE(dropout);
    const auto cut = propose(*dropout);
    ASSERT_TRUE(cut);
    // The flag's seconds are turned into frames at the mix rate, so the proposal can be compared
    // in its own unit.
    const FrameRange span = dropout->frameRange(kRate);
    EXPECT_TRUE(std::holds_alternative<ProposedCut::Cut>(cut->mode));
    EXPECT_EQ(cut->issueID, dropout->id);
    EXPECT_EQ(state().mixCheck().selectedIssueID(), dropout->id);
    // The cut may be wider than the flag, since it reaches out to bar lines, but it must never
    // leave part of the dropout behind.
    EXPECT_LE(cut->range.start, span.start);
    EXPECT_GE(cut->range.end, span.end);
    // Off the grid there are no beats to count. On it the cut must take whole bars of four beats,
    // so 4 or 8 pass while 0 and 6 fail.
    if (cut->onGrid) {
        EXPECT_GT(cut->beatsRemoved, 0);
        EXPECT_EQ(cut->beatsRemoved % 4, 0);
    }

    // A loop: exactly the repeated cycles after the first.
    const auto loop = flagNear(MixIssueKind::loop, plan_.loopStart(), 1.0);
    ASSERT_TRUE(loop);
    // Both are optional on a flag, and the period is dereferenced below, so a loop flag without
    // them has to stop the test here.
    ASSERT_TRUE(loop->period && loop->repeats);
    const auto loopCut = propose(*loop);
    ASSERT_TRUE(loopCut);
    // The first pass is kept: a loop starting at 60 s with a period of 2 s is cut from 62 s on.
    // Rounding must match the session's, as the frames are compared exactly.
    EXPECT_EQ(loopCut->range.start, std::llround(kRate * (loop->start + *loop->period)));
    EXPECT_TRUE(loopCut->joinMatch);
    EXPECT_GT(loopCut->beatsRemoved, 0);
    EXPECT_LE(loopCut->range.end, total);

    // A timing jump: a shift of the measured step, or (when the engine cannot pin it down) a
    // cut on the grid after its message.
    const auto jump = flagCovering(MixIssueKind::timingJump, plan_.jumpAt);
    ASSERT_TRUE(jump);
    const auto shift = propose(*jump);
    ASSERT_TRUE(shift);
    // Either result is valid, so the test follows the mode it gets and checks that branch only.
    if (const auto* s = std::get_if<ProposedCut::Shift>(&shift->mode)) {
        // The beats land 40 ms late after the jump: that much is removed before it.
        EXPECT_NEAR(static_cast<double>(-s->deltaFrames) / kRate, plan_.jumpSeconds, 0.01);
        // A negative delta means audio is taken out, so the range to remove is exactly that many
        // frames long.
        EXPECT_EQ(shift->range.end - shift->range.start, -s->deltaFrames);
        EXPECT_TRUE(shift->onGrid);
    } else {
        EXPECT_EQ(state().publisher().toast(),
                  u"Could not pin the step down here — proposing a cut on the grid instead."_qs);
    }

    // Judging the proposal's flag noise clears the proposal; a beat clash gets none.
    state().mixCheck().setIssueNoise(jump->id, true);
    // Checked without a wait: the proposal must be gone by the time the noise call returns.
    EXPECT_FALSE(state().mixCheck().proposedCut());
    // Built by hand and not taken from the scan, so the refusal is tested whether or not the mix
    // holds a clash.
    MixIssue clash;
    clash.kind = MixIssueKind::beatClash;
    clash.start = 120;
    clash.end = 121;
    state().mixCheck().proposeFixForIssue(clash);
    // Nothing is awaited here because the refusal must come before any measuring starts.
    EXPECT_FALSE(state().mixCheck().proposingCut());
}

TEST_F(MixCheckFlow, SpliceOfASelectionAndItsRefusals) {
    state().mixCheck().proposeSpliceForSelection(FrameRange{kRate * 10, kRate * 11});
    EXPECT_FALSE(state().mixCheck().proposingCut());
    EXPECT_EQ(state().publisher().toast(),
              u"Select the failed transition first (a second or more)."_qs);

    // Six seconds, from 33 s to 39 s, are long enough to be measured, so this call does go on to a
    // proposal.
    state().mixCheck().proposeSpliceForSelection(FrameRange{kRate * 33, kRate * 39});
    ASSERT_TRUE(apptest::waitUntil([&] { return !state().mixCheck().proposingCut(); }));
    const auto proposal = state().mixCheck().proposedCut();
    ASSERT_TRUE(proposal);
    // No flag lies behind a selection, so the proposal carries a fixed id of its own in the place
    // of a flag's.
    EXPECT_EQ(proposal->issueID, MixCheckSession::selectionProposalID());
    EXPECT_LT(proposal->range.start, proposal->range.end);
    // The measurement may settle on another mode; the nudge is only tried on a splice. The pointer
    // looks into the local copy, so its tempo stays readable after the session replaces its
    // proposal.
    if (const auto* splice = std::get_if<ProposedCut::Splice>(&proposal->mode)) {
        // One beat later, re-measured.
        const int64_t before = proposal->range.end;
        state().mixCheck().nudgeSplice(1);
        ASSERT_TRUE(apptest::waitUntil([&] { return !state().mixCheck().proposingCut(); }));
        ASSERT_TRUE(state().mixCheck().proposedCut());
        // The length of a beat in frames: at 120 bpm it is half a second. The end may land up to
        // half a beat from the exact step, because the join is measured anew after the nudge.
        const double beat = 60.0 / splice->bpm * kRate;
        EXPECT_NEAR(static_cast<double>(state().mixCheck().proposedCut()->range.end - before), beat,
                    beat / 2);
    }
}

TEST_F(MixCheckFlow, AuditionPlaysTheCutAndTheCursorFollowsInMixTime) {
    scan();
    const auto dropout = flagNear(MixIssueKind::dropout, plan_.dropoutStart, 0.1);
    ASSERT_TRUE(dropout);
    const auto cut = propose(*dropout);
    ASSERT_TRUE(cut);
    state().mixCheck().auditionProposedCut();
    // The preview has to be rendered before it can play, so the start is waited for and the
    // loading flag checked after it.
    ASSERT_TRUE(apptest::waitUntil(
        [&] { return state().audition().transitionPreviewPlayback().isPlaying(); }));
    EXPECT_FALSE(state().audition().transitionPreviewLoading());
    EXPECT_EQ(state().audition().transitionPreviewItemID(), cut->issueID);
    // Four seconds either side of the join, less the fade.
    const int64_t context = 4 * kRate;
    // Twice four seconds make 8 s; the tenth of a second allowed takes in the overlap of the fade.
    const int64_t length = state().audition().transitionPreviewPlayback().totalFrames();
    EXPECT_NEAR(static_cast<double>(length), static_cast<double>(2 * context), 0.1 * kRate);
    // Half a second is let play so that the cursor has had time to follow the preview.
    ASSERT_TRUE(apptest::waitUntil([&] {
        return state().audition().transitionPreviewPlayback().playheadFrame() > kRate / 2;
    }));
    // Preview time is mapped back onto the mix: frame 0 of the preview is four seconds before the
    // join, so after 0.5 s the cursor should be about 3.5 s before it. It stays below the join
    // only during the first half of the preview.
    EXPECT_GE(state().view().editCursorFrame(), cut->range.start - context);
    EXPECT_LT(state().view().editCursorFrame(), cut->range.start);

    // A second audition started while the first renders replaces it; a stop ends both.
    state().mixCheck().auditionProposedCut();
    // Stopped right after the request, while its render may still be under way.
    state().audition().stopTransitionPreview();
    EXPECT_FALSE(state().audition().transitionPreviewLoading());
    // Lets a late render arrive; it must not start playing after the stop.
    ASSERT_TRUE(apptest::settle(state()));
    EXPECT_FALSE(state().audition().transitionPreviewPlayback().isPlaying());
    EXPECT_FALSE(state().audition().transitionPreviewKind());
}

TEST_F(MixCheckFlow, ApplyIsOneUndoableEditThatMovesFlagsMarksAndRepairs) {
    scan();
    const auto dropout = flagNear(MixIssueKind::dropout, plan_.dropoutStart, 0.1);
    ASSERT_TRUE(dropout);
    const auto cut = propose(*dropout);
    ASSERT_TRUE(cut);
    // Both bounds are kept from before the apply, since the session drops its proposal once the
    // fix is in.
    const int64_t lower = cut->range.start, upper = cut->range.end;
    const double removed = static_cast<double>(upper - lower) / kRate;
    const int64_t totalBefore = state().view().viewport().totalFrames;
    const QList<MixIssue> before = state().mixCheck().mixIssues();
    // One mark for each case: before the cut, one second after it, and in its middle. They should
    // stay, move and vanish. For a cut from 40 s to 48 s, 5 s stays, 49 s becomes 41 s and 44 s is
    // dropped.
    state().view().setUserDownbeats({kRate * 5, upper + kRate, (lower + upper) / 2});
    TransitionRepairItem after, across;
    after.state = across.state = TransitionRepairItem::State::ready;
    // Both start out ready and current, so a stale state afterwards can only come from the edit.
    after.revision = across.revision = state().document().waveformRevision();
    after.match = TransitionMatch{};
    after.match->mixStart = 100.0;
    after.match->mixEnd = 110.0;
    after.match->startMixWindow = {99.0, 101.0};
    across.match = TransitionMatch{};
    // Reaches one second past the cut on both sides, so the removed audio lies inside the matched
    // stretch and no plain shift can keep the match right.
    across.match->mixStart = static_cast<double>(lower) / kRate - 1.0;
    across.match->mixEnd = static_cast<double>(upper) / kRate + 1.0;
    state().repair().setRepairs({after, across});

    const Outcome<> applied = apply();
    ASSERT_TRUE(applied) << applied.text().toStdString();
    EXPECT_TRUE(state().document().audioBusy().isIdle());
    EXPECT_EQ(state().view().viewport().totalFrames, totalBefore - (upper - lower));
    // The player holds the edited audio, sample for sample.
    ASSERT_TRUE(apptest::settle(state()));
    ASSERT_EQ(state().playback().totalFrames(), state().view().viewport().totalFrames);
    const auto engine = apptest::engineChannels(state());
    const auto player = apptest::playerChannels(state().playback());
    ASSERT_FALSE(player.empty());
    // Samples on both sides of the join: well before it, the last frame before it, the first after
    // it, a little further on, and the final frame. A player holding old audio or one of another
    // length would differ at one of them.
    for (int64_t f :
         {lower - kRate, lower - 1, lower, lower + 100, static_cast<int64_t>(engine[0].size()) - 1})
        EXPECT_EQ(player[0][size_t(f)], engine[0][size_t(f)]) << f;
    // One entry for the whole fix: flags, marks and repairs must not add undo steps of their own.
    ASSERT_EQ(state().edits().waveformUndoStack().size(), 1);
    EXPECT_EQ(state().edits().waveformUndoStack()[0].kind, WaveformEditCheckpoint::Kind::cut);
    // The checkpoint remembers the length from before the cut, which undo has to bring back.
    EXPECT_EQ(state().edits().waveformUndoStack()[0].totalFrames, totalBefore);
    EXPECT_FALSE(state().mixCheck().proposedCut());
    EXPECT_EQ(state().mixCheck().mixScanRevision(), state().document().waveformRevision());
    EXPECT_EQ(state().publisher().toast(),
              QString::asprintf("Cut %.1f s on the grid — Ctrl+Z undoes it.", removed));
    EXPECT_EQ(state().view().editCursorFrame(), lower);

    // Later flags moved up by the cut; the fixed flag is gone.
    const auto moved = fixmath::issuesAfterEdit(before, dropout->id, double(lower) / kRate,
                                                double(upper) / kRate, -removed);
    EXPECT_EQ(state().mixCheck().mixIssues(), moved);
    EXPECT_EQ(state().view().userDownbeats(), (QList<int64_t>{kRate * 5, lower + kRate}));
    ASSERT_EQ(state().repair().repairs().size(), 2);
    // The repair behind the cut stays usable: its times, its search window and its revision all
    // follow the edit. The one straddling the cut turns stale.
    EXPECT_EQ(state().repair().repairs()[0].state, TransitionRepairItem::State::ready);
    EXPECT_DOUBLE_EQ(state().repair().repairs()[0].match->mixStart, 100.0 - removed);
    EXPECT_DOUBLE_EQ(state().repair().repairs()[0].match->startMixWindow.upper, 101.0 - removed);
    EXPECT_EQ(state().repair().repairs()[0].revision, state().document().waveformRevision());
    EXPECT_EQ(state().repair().repairs()[1].state, TransitionRepairItem::State::stale);

    // Undo restores the flags, marks and proposal of before the fix, current for the audio it
    // brings back; redo restores those after it.
    const QList<int64_t> movedMarks = state().view().userDownbeats();
    state().undo().undoEdit();
    ASSERT_TRUE(apptest::waitUntil([&] { return state().document().audioBusy().isIdle(); }));
    ASSERT_TRUE(apptest::settle(state()));
    EXPECT_EQ(state().view().viewport().totalFrames, totalBefore);
    // The toast that offered the undo goes with it.
    EXPECT_EQ(state().publisher().toast(), std::nullopt);
    EXPECT_EQ(state().mixCheck().mixIssues(), before);
    EXPECT_EQ(state().mixCheck().mixScanRevision(), state().document().waveformRevision());
    EXPECT_EQ(state().view().userDownbeats(),
              (QList<int64_t>{kRate * 5, upper + kRate, (lower + upper) / 2}));
    ASSERT_TRUE(state().mixCheck().proposedCut());
    // The range is the one first measured, while the revision has to be that of the restored
    // audio; without that the admission check would refuse the proposal as outdated.
    EXPECT_EQ(state().mixCheck().proposedCut()->range, cut->range);
    EXPECT_EQ(state().mixCheck().proposedCut()->revision, state().document().waveformRevision());
    EXPECT_TRUE(state().mixCheck().applyAdmission());

    state().edits().redoEdit();
    ASSERT_TRUE(apptest::waitUntil([&] { return state().document().audioBusy().isIdle(); }));
    ASSERT_TRUE(apptest::settle(state()));
    EXPECT_EQ(state().view().viewport().totalFrames, totalBefore - (upper - lower));
    EXPECT_EQ(state().mixCheck().mixIssues(), moved);
    EXPECT_EQ(state().mixCheck().mixScanRevision(), state().document().waveformRevision());
    EXPECT_EQ(state().view().userDownbeats(), movedMarks);
    // Redo returns to the state after the fix, where the proposal was already used up.
    EXPECT_FALSE(state().mixCheck().proposedCut());

    // Undone again, the proposal applies again to the same audio.
    state().undo().undoEdit();
    ASSERT_TRUE(apptest::waitUntil([&] { return state().document().audioBusy().isIdle(); }));
    ASSERT_TRUE(apptest::settle(state()));
    ASSERT_TRUE(apply());
    EXPECT_EQ(state().mixCheck().mixIssues(), moved);
}

TEST_F(MixCheckFlow, FailedOrStaleApplyChangesNothing) {
    // An edit the engine refuses: the proposal stays, no undo entry, the engine's message shows.
    ProposedCut broken;
    // Starts 10 frames past the end, yet carries the current revision, so it passes the staleness
    // check and only fails once the edit is tried.
    broken.issueID = QUuid::createUuid();
    broken.range = {state().view().viewport().totalFrames + 10,
                    state().view().viewport().totalFrames + 20};
    broken.revision = state().document().waveformRevision();
    // Puts the proposal straight into the session, since measuring would not produce such a range.
    seedMixCheck(state()).setProposedCut(broken);
    const Outcome<> failed = apply();
    // Failed is distinct from refused: here the edit was attempted and went wrong, while the later
    // cases are turned away before anything runs.
    ASSERT_TRUE(failed.isFailed());
    EXPECT_FALSE(failed.text().isEmpty());
    EXPECT_EQ(state().mixCheck().mixScanError(), failed.text());
    EXPECT_TRUE(state().edits().waveformUndoStack().isEmpty());
    EXPECT_EQ(state().mixCheck().proposedCut(), broken);
    EXPECT_TRUE(state().document().audioBusy().isIdle());

    // A proposal made for an older state of the audio is refused at once, with a reason.
    ProposedCut old = broken;
    // A range well inside the audio, so the old revision is the one reason left for refusing.
    old.range = {kRate, kRate * 2};
    old.revision = state().document().waveformRevision() - 1;
    seedMixCheck(state()).setProposedCut(old);
    EXPECT_TRUE(apply().isRefused());
    EXPECT_EQ(state().mixCheck().mixScanError(),
              u"The mix changed since this fix was proposed. Propose it again."_qs);
    EXPECT_EQ(state().view().viewport().totalFrames,
              state().document().audio()->durationSeconds * kRate);

    // Any change of the audio clears a standing proposal.
    old.revision = state().document().waveformRevision();
    seedMixCheck(state()).setProposedCut(old);
    // The cut at 150 s does not touch the proposal's range of 1 s to 2 s; the proposal has to go
    // all the same.
    state().view().setSelection(WaveformSelection{kRate * 150, kRate * 151});
    state().edits().cutSelection();
    ASSERT_TRUE(apptest::settle(state()));
    EXPECT_FALSE(state().mixCheck().proposedCut());

    // A flag left past the end of the audio (stale, or from a project file) gets no proposal.
    MixIssue beyond;
    beyond.kind = MixIssueKind::dropout;
    // A million seconds, far beyond the mix, so the flag has no audio to measure.
    beyond.start = 1e6;
    beyond.end = 1e6 + 1;
    state().mixCheck().proposeFixForIssue(beyond);
    EXPECT_FALSE(state().mixCheck().proposingCut());
    EXPECT_EQ(state().publisher().toast(),
              u"This flag lies past the end of the audio. Scan again."_qs);

    // While an export runs nothing starts.
    seedMixCheck(state()).setProposedCut(ProposedCut{old.issueID,
                                                     old.range,
                                                     0.02,
                                                     {},
                                                     0,
                                                     false,
                                                     ProposedCut::Cut{},
                                                     state().document().waveformRevision()});
    {
        // The gate is held for this block alone; the braces end the hold before the next admission
        // check.
        auto exporting = state().document().busyGate().take(AudioBusyState::exporting(0.0));
        ASSERT_TRUE(exporting);
        EXPECT_TRUE(apply().isRefused());
        EXPECT_EQ(state().mixCheck().applyAdmission().text(), BusyGate::kBusyMessage);
    }
    // Not every busy state blocks: a plan refresh shown for the agent leaves the apply admitted.
    state().document().busyGate().showAgentState(AudioBusyState::refreshingPlan(), false);
    EXPECT_TRUE(state().mixCheck().applyAdmission());
    state().document().busyGate().showAgentState(AudioBusyState::idle(), false);
}

TEST_F(MixCheckFlow, RevealListenAndBarStart) {
    MixIssue flag;
    flag.start = 30.0;
    flag.end = 31.0;
    state().mixCheck().revealIssue(flag);
    EXPECT_EQ(state().mixCheck().selectedIssueID(), flag.id);
    // The view opens two seconds ahead of the flag, 30 - 2 = 28 s, and the playhead goes there
    // together with the edit cursor.
    EXPECT_EQ(state().view().editCursorFrame(), 28 * kRate);
    EXPECT_EQ(state().playback().playheadFrame(), 28 * kRate);
    // Margins of 2 s: 28 s … 33 s shown at 60 % of the canvas.
    EXPECT_NEAR(state().view().viewport().framesPerPixel, 5.0 * kRate / 600.0, 1e-6);

    MixIssue beyond = flag;
    // A fresh id, as the copy would otherwise share the id already selected and the change of
    // selection could not be seen.
    beyond.id = QUuid::createUuid();
    beyond.start = beyond.end = 1000.0;
    const int64_t cursor = state().view().editCursorFrame();
    state().mixCheck().revealIssue(beyond);
    EXPECT_EQ(state().mixCheck().selectedIssueID(), beyond.id);
    // A flag beyond the audio is still selected, but the cursor has nowhere to go and stays.
    EXPECT_EQ(state().view().editCursorFrame(), cursor);

    MixIssue early = flag;
    // Two seconds before 1.5 s would be -0.5 s, so playback has to begin at the start of the mix.
    early.start = 1.5;
    state().mixCheck().listenToIssue(early);
    EXPECT_TRUE(state().playback().isPlaying());
    EXPECT_LT(state().playback().playheadFrame(), kRate / 2);
    state().playback().pause();

    // Without a grid drawn the bar starts where it is set. The grid of the revealed stretch may
    // land at any time (the mix has a tempo to hint it): it is let land and dropped.
    ASSERT_TRUE(apptest::settle(state()));
    seed(state()).setBeatGrid(std::nullopt);
    state().view().setUserDownbeats({kRate * 2});
    // The grid drawn so far is dropped; the new request may answer before the call returns.
    bool gridDropped = false;
    // Watches for the moment without a grid, since a new one may already be in place when
    // setBarStart() returns and a check afterwards would miss it.
    const auto watch = QObject::connect(&state().view(), &ViewNavigation::beatGridChanged, [&] {
        if (!state().view().beatGrid()) gridDropped = true;
    });
    // 65.25 s is one minute and 5.250 s, the time the toast shows. The mark joins the one at 2 s
    // and does not replace it.
    state().mixCheck().setBarStart(static_cast<int64_t>(65.25 * kRate));
    // The lambda writes to a local variable, so it is cut off as soon as the call is done.
    QObject::disconnect(watch);
    EXPECT_EQ(state().view().userDownbeats(), (QList<int64_t>{kRate * 2, int64_t(65.25 * kRate)}));
    EXPECT_EQ(state().publisher().toast(), u"Bar 1 set at 01:05.250"_qs);
    EXPECT_TRUE(gridDropped);
}

TEST_F(MixCheckFlow, ExportsByExtensionAtomically) {
    scan();
    const QList<MixIssue> all = state().mixCheck().mixIssues();
    // At least two, so that one flag is still on screen after the first is marked noise.
    ASSERT_GE(all.size(), 2);
    state().mixCheck().setIssueNoise(all[0].id, true);
    // With both filters open, the noise mark is the only thing that can keep a flag out of the
    // text export.
    state().mixCheck().setMixFilterLikelyOnly(false);
    state().mixCheck().setHiddenIssueKinds({});
    const QString folder = apptest::sandboxPath() + u"/exports"_qs;
    QDir().mkpath(folder);

    // The capital extension must still choose JSON.
    ASSERT_TRUE(state().mixCheck().exportFlags(folder + u"/flags.JSON"_qs, true));
    QFile json(folder + u"/flags.JSON"_qs);
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    const auto document = nlohmann::json::parse(json.readAll().toStdString());
    // JSON holds every flag, the noise one included, unlike the text export below.
    EXPECT_EQ(document.at("flags").size(), static_cast<size_t>(all.size()));
    EXPECT_EQ(document.at("source"), "planted mix.wav");
    EXPECT_EQ(state().publisher().toast(),
              u"Exported all %1 flags (noise tagged) to flags.JSON."_qs.arg(all.size()));

    // Only the JSON extension is special: a name without extension or with another one gets the
    // text form.
    for (const char* name : {"flags.txt", "flags", "flags.csv"}) {
        const QString path = folder + u"/"_qs + QString::fromUtf8(name);
        ASSERT_TRUE(state().mixCheck().exportFlags(path, true));
        QFile text(path);
        ASSERT_TRUE(text.open(QIODevice::ReadOnly));
        const QString body = QString::fromUtf8(text.readAll());
        EXPECT_TRUE(body.startsWith(u"Morrowdale mix check — planted mix.wav — "_qs)) << name;
        // The text export holds the flags on screen only: the noise flag is left out.
        EXPECT_EQ(body.count(u'\n'), all.size()) << name;
    }
    EXPECT_EQ(state().mixCheck().suggestedFlagsFileName(), u"planted mix mix check.txt"_qs);

    // A destination that cannot be written: false, the reason shown, no file.
    EXPECT_FALSE(state().mixCheck().exportFlags(folder + u"/missing/flags.txt"_qs, true));
    EXPECT_TRUE(state().mixCheck().mixScanError()->startsWith(u"Export failed: "_qs));
    EXPECT_FALSE(QFile::exists(folder + u"/missing/flags.txt"_qs));

    const QString copied = state().mixCheck().copyFlagsText(true);
    EXPECT_EQ(copied.count(u'\n'), all.size());
    // One flag fewer than the whole list is on screen, because of the noise mark.
    EXPECT_EQ(state().publisher().toast(),
              u"Copied the %1 flags on screen (of %2)."_qs.arg(all.size() - 1).arg(all.size()));
}

// Each flag offers the fix it proposes, on club mixes of several styles with timing jumps and
// platter touches: a row offering a shift gets a shift, a row offering any fix gets one.
TEST(MixCheckOffers, EveryOfferedFixIsTheFixProposed) {
    using testaudio::ClubStyle;
    using testaudio::Plant;
    struct Variant {
        ClubStyle style;
        double bpm;
        uint32_t seed;
    };
    // Different tempos, styles and seeds, so agreement does not hang on one kind of beat.
    const Variant variants[] = {{ClubStyle::House, 124.0, 5},
                                {ClubStyle::Techno, 132.0, 7},
                                {ClubStyle::DrumAndBass, 174.0, 3}};
    const std::vector<Plant> plants = {Plant::JumpLate40, Plant::Dip90,       Plant::JumpEarly120,
                                       Plant::Dip110,     Plant::JumpLate150, Plant::Dip70};
    int shifts = 0;
    for (const Variant& v : variants) {
        testaudio::NaturalMixSpec spec;
        spec.style = v.style;
        spec.bpm = v.bpm;
        spec.tracks = 2;
        spec.seed = v.seed;
        spec.plants = plants;
        const std::string name = std::string(testaudio::clubStyleName(v.style)) + " mix.wav";
        const std::string path = apptest::writeTestWav(
            name, testaudio::PlanarChannels{testaudio::naturalMix(spec, 2).audio}, kRate);
        // Built anew for each mix and destroyed at the end of the pass, so flags and proposals of
        // one mix cannot reach the next.
        AppEnvironment state(apptest::environment());
        state.view().setWaveformCanvasWidth(1000.0);
        ASSERT_TRUE(apptest::openAndSettle(state, path)) << name;
        // The scan is awaited as a task here, so its outcome can be asserted directly without
        // polling.
        auto scanning = state.mixCheck().scanMix();
        ASSERT_TRUE(QCoro::waitFor(scanning)) << name;
        for (const MixIssue& flag : state.mixCheck().mixIssues()) {
            // Flags that offer no fix are passed over; the promise is tested only where one is
            // made.
            if (!flag.canProposeCut()) continue;
            // Read before proposing, so that the offer is compared with a result it could not have
            // been adjusted to.
            const bool offersShift = flag.canProposeShift();
            auto proposing = state.mixCheck().proposeFixForIssue(flag);
            const Outcome<ProposedCut> proposed = QCoro::waitFor(proposing);
            const std::string what = name + " " + mixIssueKindText(flag.kind).toStdString() +
                                     " at " + std::to_string(flag.start);
            ASSERT_TRUE(proposed) << what << ": " << proposed.text().toStdString();
            // Compared both ways: an offered shift must not end as a cut, and an offered cut must
            // not end as a shift.
            EXPECT_EQ(std::holds_alternative<ProposedCut::Shift>(proposed.value().mode),
                      offersShift)
                << what;
            shifts += offersShift ? 1 : 0;
        }
    }
    // Some step is pinned down: shifts are compared too, not cuts alone.
    EXPECT_GE(shifts, 1);
}
