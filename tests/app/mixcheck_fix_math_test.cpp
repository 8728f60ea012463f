// The arithmetic of fixes: bar starts, the proposals built from engine measurements, the
// audition frame maps, and how flags and downbeat marks follow an applied edit.
#include "mixcheck/fix_math.h"

#include <gtest/gtest.h>

using namespace morrowdale;
using namespace morrowdale::fixmath;

namespace {

// 120 bpm at 1000 frames per second: 500 frames a beat, beat 0 at frame 0 starting a bar.
BeatGrid grid120() {
    BeatGrid grid;
    grid.bpm = 120.0;
    grid.valid = true;
    grid.sampleRate = 1000;
    return grid;
}

MixIssue flagAt(MixIssueKind kind, double start, double end) {
    MixIssue issue;
    issue.kind = kind;
    issue.start = start;
    issue.end = end;
    return issue;
}

} // namespace

TEST(FixMathShift, MeasuredStepGivesAShiftOrNothingWhenImplausible) {
    const QUuid id = QUuid::createUuid();
    const int64_t total = 60000; // one minute at 1000 frames per second
    const auto removing = shiftProposal({10000, 50, 500}, total, id);
    ASSERT_TRUE(removing);
    EXPECT_EQ(removing->range, (FrameRange{9950, 10000}));
    EXPECT_EQ(removing->mode, (ProposedCut::Mode{ProposedCut::Shift{-50, 9500}}));
    EXPECT_TRUE(removing->onGrid);
    EXPECT_EQ(removing->fadeSeconds, 0.02);
    EXPECT_EQ(removing->issueID, id);

    const auto inserting = shiftProposal({10000, -50, 500}, total, id);
    ASSERT_TRUE(inserting);
    EXPECT_EQ(inserting->range, (FrameRange{10000, 10000}));
    EXPECT_EQ(std::get<ProposedCut::Shift>(inserting->mode).deltaFrames, 50);

    const TimingJumpFix refused[] = {{10000, 250, 500},       // half a beat
                                     {10000, 0, 500},         // no step
                                     {500, 50, 500},          // within a beat of the start
                                     {total - 500, 50, 500}}; // within a beat of the end
    for (const auto& fix : refused)
        EXPECT_FALSE(shiftProposal(fix, total, id)) << fix.at << " " << fix.stepFrames;
}

TEST(FixMathGrid, CutsFromTheBarBeforeToTheBarAfter) {
    const QUuid id = QUuid::createUuid();
    const auto dropout = gridCut(id, {2100, 2300}, grid120(), 60000);
    ASSERT_TRUE(dropout);
    EXPECT_EQ(dropout->range, (FrameRange{2000, 4000}));
    EXPECT_EQ(dropout->beatsRemoved, 4);
    EXPECT_TRUE(dropout->onGrid);
    EXPECT_EQ(dropout->mode, (ProposedCut::Mode{ProposedCut::Cut{}}));

    const auto onBar = gridCut(id, {2000, 2001}, grid120(), 60000);
    EXPECT_EQ(onBar->range, (FrameRange{2000, 4000}));
    EXPECT_EQ(onBar->beatsRemoved, 4);

    // A downbeat on beat 1: bars start at 500, 2500, …; a bar before the first beat lies below 0.
    BeatGrid shifted = grid120();
    shifted.downbeat = 1;
    EXPECT_EQ(barStartAtOrBefore(shifted, 2100), 1);
    EXPECT_EQ(barStartAtOrAfter(shifted, 2300), 5);
    EXPECT_EQ(barsAround(shifted, 100, 200, 60000), (Bars{0, 500, 4}));

    BeatGrid unusable = grid120();
    unusable.valid = false;
    for (const std::optional<BeatGrid>& none :
         {std::optional<BeatGrid>(unusable), std::optional<BeatGrid>()}) {
        const auto plain = gridCut(id, {2100, 2300}, none, 60000);
        ASSERT_TRUE(plain);
        EXPECT_EQ(plain->range, (FrameRange{2100, 2300}));
        EXPECT_EQ(plain->beatsRemoved, 0);
        EXPECT_FALSE(plain->onGrid);
        // A flag reaching past the end of the audio is cut up to the end, no further; one
        // wholly past it gets no cut.
        const auto atEnd = gridCut(id, {59900, 60300}, none, 60000);
        ASSERT_TRUE(atEnd);
        EXPECT_EQ(atEnd->range, (FrameRange{59900, 60000}));
        EXPECT_FALSE(gridCut(id, {60100, 60300}, none, 60000));
    }
}

TEST(FixMathTrim, SilenceAtEitherEdgeIsTrimmedToTheBar) {
    const int64_t total = 60000, sr = 1000;
    struct Case {
        const char* name;
        double start, end;
        std::optional<ProposedCut::TrimEdge> edge;
    };
    const Case cases[] = {
        {"starts within a tenth of a second", 0.1, 2.1, ProposedCut::TrimEdge::leading},
        {"starts later", 0.11, 2.1, std::nullopt},
        {"ends within the last tenth", 57.0, 59.9, ProposedCut::TrimEdge::trailing},
        {"touches both: leading", 0.0, 60.0, ProposedCut::TrimEdge::leading},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classifySilenceEdge(flagAt(MixIssueKind::silence, c.start, c.end), total, sr),
                  c.edge)
            << c.name;
    EXPECT_FALSE(classifySilenceEdge(flagAt(MixIssueKind::gap, 0, 2), total, sr));

    const MixIssue head = flagAt(MixIssueKind::silence, 0.0, 2.1);
    const ProposedCut leading =
        trimProposal(head, ProposedCut::TrimEdge::leading, grid120(), total, sr);
    EXPECT_EQ(leading.range, (FrameRange{0, 4000}));
    EXPECT_TRUE(leading.onGrid);
    EXPECT_EQ(leading.mode, (ProposedCut::Mode{ProposedCut::Trim{ProposedCut::TrimEdge::leading}}));

    const MixIssue tail = flagAt(MixIssueKind::silence, 57.1, 60.0);
    EXPECT_EQ(trimProposal(tail, ProposedCut::TrimEdge::trailing, grid120(), total, sr).range,
              (FrameRange{56000, 60000}));
    const ProposedCut plain =
        trimProposal(tail, ProposedCut::TrimEdge::trailing, std::nullopt, total, sr);
    EXPECT_EQ(plain.range, (FrameRange{57100, 60000}));
    EXPECT_FALSE(plain.onGrid);
}

TEST(FixMathLoop, CutsTheRepeatedCyclesUpToTheEnd) {
    const QUuid id = QUuid::createUuid();
    // A loop at 10 s of 2 s cycles; 8000 frames (4 s, 8 beats at 120 bpm) to remove.
    const auto exact = loopCut(id, 10.0, 2.0, {8000, 0.95, true}, grid120(), 0.0, 60000, 1000);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->range, (FrameRange{12000, 20000}));
    EXPECT_EQ(exact->beatsRemoved, 16);
    EXPECT_TRUE(exact->onGrid);
    EXPECT_EQ(exact->fadeSeconds, 0.0); // a correlation of 0.95 joins hard
    EXPECT_EQ(exact->joinMatch, 0.95);

    const auto pastEnd =
        loopCut(id, 50.0, 2.0, {20000, 0.5, false}, std::nullopt, 120.0, 60000, 1000);
    ASSERT_TRUE(pastEnd);
    EXPECT_EQ(pastEnd->range, (FrameRange{52000, 60000}));
    EXPECT_EQ(pastEnd->fadeSeconds, 0.02);
    EXPECT_FALSE(loopCut(id, 59.0, 2.0, {100, 0.5, false}, std::nullopt, 120.0, 60000, 1000));
}

TEST(FixMathSplice, JoinMatchIsTheWeakerBandAndBeatsFollowTheTempo) {
    const QBSpliceCut splice{true, 44100, 44100 * 5, 0.9, 0.97, 0.94, true, 120.0, {}};
    const auto proposal = spliceProposal(splice, 44100);
    ASSERT_TRUE(proposal);
    EXPECT_EQ(proposal->joinMatch, 0.94);
    EXPECT_EQ(proposal->fadeSeconds, 0.02);
    EXPECT_EQ(proposal->beatsRemoved, 8);
    EXPECT_EQ(proposal->mode, (ProposedCut::Mode{ProposedCut::Splice{0.9, 0.97, 0.94, 120.0}}));
    EXPECT_FALSE(spliceProposal({true, 500, 500, 1, 1, 1, true, 120, {}}, 44100));
}

TEST(FixMathAudition, PreviewFramesMapBackToTheMix) {
    const int64_t sr = 44100, context = 4 * sr;
    // A cut of 10 s … 12 s plays from 6 s: preview 0 is mix 6 s, preview 4 s is mix 12 s.
    EXPECT_EQ(cutPreviewFrameToMixFrame(0, context, 10 * sr, 12 * sr), 6 * sr);
    EXPECT_EQ(cutPreviewFrameToMixFrame(context, context, 10 * sr, 12 * sr), 12 * sr);
    // A cut 1 s into the file has only 1 s before the join.
    EXPECT_EQ(cutPreviewFrameToMixFrame(0, sr, sr, 3 * sr), 0);
    // 441 frames inserted at `lower` from 441 frames earlier.
    const int64_t lower = 10 * sr, pre = context;
    EXPECT_EQ(shiftPreviewFrameToMixFrame(pre - 1, pre, lower, 441, lower - 441), lower - 1);
    EXPECT_EQ(shiftPreviewFrameToMixFrame(pre, pre, lower, 441, lower - 441), lower - 441);
    EXPECT_EQ(shiftPreviewFrameToMixFrame(pre + 440, pre, lower, 441, lower - 441), lower - 1);
    EXPECT_EQ(shiftPreviewFrameToMixFrame(pre + 441, pre, lower, 441, lower - 441), lower);
}

TEST(FixMathAfterEdit, FlagsAndMarksFollowTheAudio) {
    const MixIssue fixed = flagAt(MixIssueKind::dropout, 10.5, 10.8);
    const MixIssue inside = flagAt(MixIssueKind::gap, 10.2, 11.9);
    const MixIssue later = flagAt(MixIssueKind::loop, 20.0, 21.0);
    const MixIssue across = flagAt(MixIssueKind::gap, 11.0, 14.0);
    const MixIssue before = flagAt(MixIssueKind::silence, 1.0, 2.0);
    const QList<MixIssue> flags{before, fixed, inside, later, across};

    // A cut of 10 s … 12 s.
    const auto afterCut = issuesAfterEdit(flags, fixed.id, 10.0, 12.0, -2.0);
    ASSERT_EQ(afterCut.size(), 3);
    EXPECT_EQ(afterCut[0], before);
    EXPECT_EQ(afterCut[1].id, later.id);
    EXPECT_DOUBLE_EQ(afterCut[1].start, 18.0);
    EXPECT_DOUBLE_EQ(afterCut[1].end, 19.0);
    EXPECT_EQ(afterCut[2], across);

    // An insert of 10 ms at 10 s drops only the fixed flag.
    const auto afterInsert = issuesAfterEdit(flags, fixed.id, 10.0, 10.0, 0.01);
    ASSERT_EQ(afterInsert.size(), 4);
    EXPECT_DOUBLE_EQ(afterInsert[2].start, 20.01);

    const int64_t sr = 1000;
    EXPECT_EQ(downbeatsAfterEdit({5 * sr, 11 * sr, 13 * sr}, 10 * sr, 12 * sr, -2 * sr),
              (QList<int64_t>{5 * sr, 11 * sr}));
    EXPECT_EQ(downbeatsAfterEdit({10000, 10005, 10010}, 10000, 10010, 10),
              (QList<int64_t>{10000, 10005, 10020}));
    EXPECT_EQ(lengthChange(*gridCut(QUuid(), {2100, 2300}, grid120(), 60000)), -2000);
}
