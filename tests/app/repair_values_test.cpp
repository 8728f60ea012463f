// The values of transition repair: reading the engine's match, whether it fits the mix, the
// item's level compensation and status line, the row's readouts and the preview bar's state.
#include "mixcheck/preview_bar_state.h"
#include "repair/repair_row_texts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace morrowdale;
using State = TransitionRepairItem::State;
using json = nlohmann::json;

// Goes through fromHost twice: with an untouched host answer, where the record's defaults show,
// and with one whose values are present but odd. An unset answer counts as ambiguous and
// unverified, so a missing entry does not pass for a confident match.
TEST(TransitionMatchRecord, MissingAndOddEntriesTakeTheirDefaults) {
    const TransitionMatch empty = TransitionMatch::fromHost(QBTransitionMatch{});
    EXPECT_EQ(empty.mixStart, 0.0);
    EXPECT_TRUE(empty.ambiguous);
    EXPECT_FALSE(empty.timingVerified || empty.startInferred || empty.endFollowed);
    EXPECT_EQ(empty.startSpeed, 1.0);
    EXPECT_EQ(empty.appliedSpeed, 1.0);
    EXPECT_EQ(empty.repairID, -1);
    // The alternate end is optional, and 0.0 is a real position in it. Only the -1 set further
    // down reads as no alternate end, so a truth test and a comparison with zero mean different
    // things here.
    EXPECT_EQ(empty.alternateEndClip, 0.0);
    EXPECT_TRUE(empty.peaks.samples.isEmpty());
    EXPECT_EQ(empty.endMixWindow, (SecondsWindow{0, 0}));

    QBTransitionMatch answer;
    answer.ambiguous = false;
    answer.alternateEndClip = -1;
    answer.timingVerified = true;
    // The window runs backwards, from 30 to 25. The end is raised to the start, giving an empty
    // window at 30 instead of a negative length.
    answer.endMixWindowStart = 30;
    answer.endMixWindowEnd = 25;
    answer.startSpeed = std::numeric_limits<double>::quiet_NaN();
    answer.peaks = {0.5, -0.5, 0.25, -0.25};
    answer.repairID = 7;
    const TransitionMatch odd = TransitionMatch::fromHost(answer);
    EXPECT_EQ(odd.startSpeed, 0.0); // present but not a number
    EXPECT_EQ(odd.endSpeed, 1.0);
    EXPECT_FALSE(odd.alternateEndClip);
    EXPECT_EQ(odd.endMixWindow, (SecondsWindow{30, 30}));
    EXPECT_EQ(odd.peaks.samples, (QList<float>{0.5f, -0.5f, 0.25f, -0.25f}));
    EXPECT_FALSE(odd.ambiguous);
    EXPECT_TRUE(odd.timingVerified);
    EXPECT_EQ(odd.repairID, 7);
}

TEST(TransitionMatchRecord, FitsTheMixOnlyWithOrderedFinitePositions) {
    TransitionMatch m;
    m.mixStart = 10, m.mixEnd = 60, m.clipStart = 1, m.clipEnd = 51, m.duration = 55;
    // The end may lie exactly on the mix's length: 60 fits in 60.0 but not in 59.999.
    EXPECT_TRUE(m.fitsMix(60.0));
    EXPECT_FALSE(m.fitsMix(59.999));
    // Comparisons with NaN are false, so a check that only rejects when the end exceeds the length
    // would let an unknown length through.
    EXPECT_FALSE(m.fitsMix(std::nan("")));
    // Pointers to members let one loop spoil one position at a time in a fresh copy of the good
    // match, so a failure points at that field alone. The huge mix length keeps a short mix from
    // being the cause.
    for (double TransitionMatch::*field :
         {&TransitionMatch::mixStart, &TransitionMatch::mixEnd, &TransitionMatch::clipStart,
          &TransitionMatch::clipEnd}) {
        for (const double bad : {std::numeric_limits<double>::infinity(), std::nan("")}) {
            TransitionMatch broken = m;
            broken.*field = bad;
            EXPECT_FALSE(broken.fitsMix(1e9));
        }
    }
    TransitionMatch negative = m;
    negative.clipStart = -0.1;
    EXPECT_FALSE(negative.fitsMix(60.0));
}

TEST(RepairItem, LevelCompensationAndStatusLine) {
    TransitionRepairItem item(u"/takes/t.wav"_qs);
    EXPECT_EQ(item.statusLine(), u"Queued"_qs);
    EXPECT_EQ(item.fade, 0.05);
    EXPECT_TRUE(item.expanded);
    EXPECT_EQ(item.revision, -1);
    EXPECT_FALSE(item.isReadyToApply());
    item.state = State::ready;
    EXPECT_EQ(item.statusLine(), QString());
    // The ready state alone is not enough: without a match there is nothing to apply, and the
    // status line is empty too.
    EXPECT_FALSE(item.isReadyToApply());

    TransitionMatch m;
    m.mixStart = 61.3, m.mixEnd = 75.5, m.startScore = 0.83, m.endScore = 0.914;
    m.startLevelDb = -2, m.endLevelDb = -4;
    item.match = m;
    // The compensation is the negated mean of both joins' levels: -2 and -4 average -3, which
    // gives +3 dB.
    EXPECT_EQ(item.levelCompensationDb(), 3.0);
    // An inferred start has no say in the level, so the end's -4 dB alone gives +4.
    item.match->startInferred = true;
    EXPECT_EQ(item.levelCompensationDb(), 4.0);
    item.match->startInferred = false;
    // The mean of 40 and 30 would call for -35 dB, but the cut stops at -24.
    item.match->startLevelDb = 40, item.match->endLevelDb = 30;
    EXPECT_EQ(item.levelCompensationDb(), -24.0);
    item.match->endLevelDb = std::nan("");
    EXPECT_EQ(item.levelCompensationDb(), 0.0);
    item.matchLevel = false;
    // A finite level is put back so that the zero comes from matchLevel being off. With 40 and -4
    // the compensation would otherwise be -18 dB.
    item.match->endLevelDb = -4;
    EXPECT_EQ(item.levelCompensationDb(), 0.0);

    EXPECT_EQ(item.statusLine(), u"01:01.3 \u2192 01:15.5 \u00b7 83 % / 91 %"_qs);
    item.state = State::stale;
    EXPECT_EQ(item.statusLine(), u"01:01.3 \u2192 01:15.5 \u00b7 mix changed, match again"_qs);
    item.state = State::applied;
    EXPECT_EQ(item.statusLine(), u"Applied \u00b7 01:01.3 \u2192 01:15.5"_qs);
    item.state = State::failed;
    item.failure = u"nope"_qs;
    // While a match is present, a failed item still shows its positions and scores, and the
    // failure text stays out of this line.
    EXPECT_EQ(item.statusLine(), u"01:01.3 \u2192 01:15.5 \u00b7 83 % / 91 %"_qs);
}

TEST(RepairRowTexts, ReadoutsAsTheRowShowsThem) {
    using repairtexts::Tone;
    TransitionMatch m;
    // Positions round to tenths, so 83.46 shows as 01:23.5, while the length of 7.74 s rounds to
    // whole seconds.
    EXPECT_EQ(repairtexts::windowCell({83.46, 91.2}), u"01:23.5\u201301:31.2 \u00b7 8 s"_qs);
    EXPECT_EQ(repairtexts::similarity(0.874), u"87 %"_qs);
    EXPECT_EQ(repairtexts::tempoReadings(std::nullopt, false), u"\u2014"_qs);
    EXPECT_EQ(repairtexts::tempoReadings(TransitionBeats{0, 128, 0, 0, {}}, false),
              u"rec 128.00 \u00b7 mix: no clear beat"_qs);
    m.appliedSpeed = 1.0123;
    EXPECT_EQ(repairtexts::tempoReadout(m, true).text, u"resampled +1.23 % (pitch followed)"_qs);
    // The applied speed goes back to 1.0 so that the measured speed decides the text. A difference
    // of 0.04 % is small enough to count as the same.
    m.appliedSpeed = 1.0, m.startSpeed = 1.0004;
    EXPECT_EQ(repairtexts::tempoReadout(m, false).text, u"same as mix"_qs);
    // The readout speaks from the mix's side: a factor of 0.995 makes the mix 0.50 % faster.
    m.startSpeed = 0.995;
    EXPECT_EQ(repairtexts::tempoReadout(m, false),
              (repairtexts::Text{u"mix 0.50 % faster \u2192 Match tempo"_qs, Tone::orange}));
    m.measuredPitchStart = 12;
    EXPECT_EQ(repairtexts::pitchReadout(m, false).text,
              u"+12 \u00a2 sharper \u2192 Match pitch"_qs);
    m.appliedPitchStart = 12;
    EXPECT_EQ(repairtexts::pitchReadout(m, true).text, u"same as mix (no shift here)"_qs);
    m.startLevelDb = -3.2;
    EXPECT_EQ(repairtexts::levelReadout(m, false, false),
              (repairtexts::Text{u"recording -3.2 dB (not compensated)"_qs, Tone::orange}));
    // Same level, but the last flag turns the tone from orange to secondary.
    EXPECT_EQ(repairtexts::levelReadout(m, false, true).tone, Tone::secondary);
    // The label shows the correction, not the reading: levels of 2 and 1 average 1.5, hence -1.5
    // dB.
    m.startLevelDb = 2, m.endLevelDb = 1;
    EXPECT_EQ(repairtexts::matchLevelLabel(m), u"Match level (-1.5 dB)"_qs);
    m.endFollowed = true, m.clipStart = 12.34, m.clipEnd = 45.6, m.clipHeadUnused = 3,
    m.clipTailUnused = 7, m.alternateEndClip.reset();
    EXPECT_EQ(repairtexts::followedNote(m),
              u"The recording was matched by following the play: it runs in the mix from 00:12.3 "
              u"to 00:45.6 of the recording. Outside that, 00:03 before and 00:07 after are not "
              u"in this part of the mix."_qs);
    m.startInferred = m.endInferred = true;
    EXPECT_TRUE(repairtexts::inferredWarning(m)->startsWith(u"Start is estimated"_qs));
}

TEST(PreviewBar, TextsProgressAndTheJoinMarker) {
    const double rate = 44100;
    PreviewBarState::Input in;
    in.kind = TransitionPreviewKind{TransitionPreviewKind::Join{false}};
    // 264600 frames are 6 s at this rate. The join lies 3 s in, at frame 132300, which gives the
    // fraction 0.5 and puts the playheads 100000 and 140000 on either side of it.
    in.totalFrames = 264600;
    in.sampleRate = rate;
    EXPECT_FALSE(PreviewBarState::of(in).visible);

    in.loading = true;
    PreviewBarState bar = PreviewBarState::of(in);
    EXPECT_TRUE(bar.waiting);
    EXPECT_EQ(bar.middle, u"Loading\u2026"_qs);
    EXPECT_EQ(bar.progress, 0.0);
    EXPECT_DOUBLE_EQ(*bar.joinFraction, 0.5);

    in.loading = false, in.playing = true, in.playheadFrame = 100000;
    bar = PreviewBarState::of(in);
    EXPECT_EQ(bar.middle, u"Now: old mix"_qs);
    EXPECT_TRUE(bar.beforeJoin);
    in.playheadFrame = 140000;
    EXPECT_EQ(PreviewBarState::of(in).middle, u"Now: new recording"_qs);
    // The flag swaps the order of the sides: at the same playhead, past the join, the old mix is
    // now heard.
    in.kind = TransitionPreviewKind{TransitionPreviewKind::Join{true}};
    EXPECT_EQ(PreviewBarState::of(in).middle, u"Now: old mix"_qs);

    // A beginning join 1.5 s into the mix lies at 1.5 s of its audition, not at 3 s.
    in.kind = TransitionPreviewKind{TransitionPreviewKind::Join{false}};
    TransitionMatch early;
    early.mixStart = 1.5;
    in.match = early;
    in.totalFrames = static_cast<int64_t>(4.5 * rate);
    EXPECT_NEAR(*PreviewBarState::of(in).joinFraction, 1.5 / 4.5, 1e-9);
    // The early match has to go, or its 1.5 s start would also shorten the lead of the later Join
    // case.
    in.match.reset();

    in.kind = TransitionPreviewKind{TransitionPreviewKind::Cut{}};
    in.totalFrames = static_cast<int64_t>(8 * rate);
    // A cut's join lies at 4 s of these 8, where a Join's 3 s lead would give 0.375.
    EXPECT_DOUBLE_EQ(*PreviewBarState::of(in).joinFraction, 0.5);
    in.kind = TransitionPreviewKind{TransitionPreviewKind::Join{false}};
    in.totalFrames = static_cast<int64_t>(2 * rate);
    // An audition of 2 s is shorter than the 3 s lead, so the fraction is held at 1.0 and the
    // marker stays on the bar.
    EXPECT_EQ(*PreviewBarState::of(in).joinFraction, 1.0);

    TransitionMatch m;
    m.startMixWindow = {61.25, 63.25};
    in.match = m;
    in.kind = TransitionPreviewKind{TransitionPreviewKind::Window{false, false}};
    // The window's times come from the share of frames played, not from the sample rate: 1000 of
    // 2000 is half of the 2 s window, so 61.25 becomes 62.25.
    in.totalFrames = 2000, in.playheadFrame = 1000;
    bar = PreviewBarState::of(in);
    EXPECT_EQ(bar.left, u"01:01.250"_qs);
    EXPECT_EQ(bar.right, u"01:03.250"_qs);
    EXPECT_EQ(bar.middle, u"Mix \u00b7 01:02.250"_qs);
    EXPECT_FALSE(bar.joinFraction);

    // Without a sample rate the lead cannot be turned into frames. The marker is dropped, and the
    // playhead counts as before the join.
    in.sampleRate = 0;
    in.kind = TransitionPreviewKind{TransitionPreviewKind::Join{false}};
    bar = PreviewBarState::of(in);
    EXPECT_FALSE(bar.joinFraction);
    EXPECT_TRUE(bar.beforeJoin);
}
