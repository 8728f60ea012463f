// The mix-check views' pure tables: what a flag row offers per kind and state, the inline and
// splice card titles, the join-quality thresholds, the apply lock, and the panel's counts and
// note, checked without widgets.
#include "agent/agent_values.h"
#include "mixcheck/mix_issue_report.h"
#include "mixcheck/ui/flag_row_table.h"
#include "mixcheck/ui/panel_summary.h"
#include "mixcheck/ui/splice_texts.h"

#include <gtest/gtest.h>

using namespace morrowdale;
using namespace morrowdale::mixcheckui;
using Edge = ProposedCut::TrimEdge;

namespace {

// Every flag spans the same second, 10.0 to 11.0, so results differ only through kind, magnitude
// and confidence. The default confidence of 0.9 lies above the likely threshold that the panel
// test relies on. Noise is not set here; tests that need it set it on the returned issue.
MixIssue flag(MixIssueKind kind, std::optional<double> magnitude = std::nullopt,
              double confidence = 0.9) {
    MixIssue issue;
    issue.kind = kind;
    issue.start = 10.0;
    issue.end = 11.0;
    issue.confidence = confidence;
    issue.magnitude = magnitude;
    return issue;
}

// Positions are given in seconds and stored as sample positions, so a title reads back the same
// times only when it is asked for with the same rate. onGrid, beatsRemoved and fadeSeconds keep
// their defaults until a test sets them.
ProposedCut proposal(ProposedCut::Mode mode, double fromSeconds, double toSeconds,
                     int64_t rate = 44100) {
    ProposedCut cut;
    // The cast drops any fraction of a sample. The times used here land on whole samples: 62.0 s
    // at 44100 is 2734200 and 70.5 s is 3109050.
    cut.range = {static_cast<int64_t>(fromSeconds * rate), static_cast<int64_t>(toSeconds * rate)};
    cut.mode = mode;
    return cut;
}

} // namespace

TEST(FlagRowTable, EachKindOffersTheFixItCanMake) {
    struct Case {
        MixIssueKind kind;
        std::optional<double> magnitude;
        // Set only for silence at an end of the mix, where it turns the offer from a cut into a
        // trim.
        std::optional<Edge> edge;
        // Empty means the kind has no fix; the three strings after it are then not compared.
        std::optional<ProposeKind> offered;
        const char* symbol;
        const char* name;
        const char* menuEntry;
    };
    // A pitch dip of -25.0 gets a shift, while 24.9 or a missing magnitude gets nothing. Beat
    // clashes and tempo changes offer nothing even at 80.0 and 30.0, so a large magnitude alone
    // does not earn a fix.
    const Case cases[] = {
        {MixIssueKind::silence,
         {},
         {},
         ProposeKind::cut,
         "scissors",
         "quillbarrow.mixscan.proposeCut",
         "Propose cut on the grid"},
        {MixIssueKind::silence,
         {},
         Edge::leading,
         ProposeKind::trim,
         "scissors.badge.ellipsis",
         "quillbarrow.mixscan.trim",
         "Trim"},
        {MixIssueKind::silence,
         {},
         Edge::trailing,
         ProposeKind::trim,
         "scissors.badge.ellipsis",
         "quillbarrow.mixscan.trim",
         "Trim"},
        {MixIssueKind::dropout,
         {},
         {},
         ProposeKind::cut,
         "scissors",
         "quillbarrow.mixscan.proposeCut",
         "Propose cut on the grid"},
        {MixIssueKind::loop,
         {},
         {},
         ProposeKind::cut,
         "scissors",
         "quillbarrow.mixscan.proposeCut",
         "Propose cut on the grid"},
        {MixIssueKind::timingJump,
         40.0,
         {},
         ProposeKind::shift,
         "arrow.left.and.right",
         "quillbarrow.mixscan.proposeCut",
         "Propose the shift"},
        {MixIssueKind::pitchDip,
         -25.0,
         {},
         ProposeKind::shift,
         "arrow.left.and.right",
         "quillbarrow.mixscan.proposeCut",
         "Propose the shift"},
        {MixIssueKind::pitchDip, 24.9, {}, {}, "", "", ""},
        {MixIssueKind::pitchDip, {}, {}, {}, "", "", ""},
        {MixIssueKind::beatClash, 80.0, {}, {}, "", "", ""},
        {MixIssueKind::tempoChange, 30.0, {}, {}, "", "", ""},
        {MixIssueKind::falseStart,
         {},
         {},
         ProposeKind::cut,
         "scissors",
         "quillbarrow.mixscan.proposeCut",
         "Propose cut on the grid"},
    };
    for (const Case& c : cases) {
        // Names the kind in a failure message, since all rows share the same assertions. Several
        // rows share a kind, so the trace alone may not single one out.
        SCOPED_TRACE(mixIssueKindText(c.kind).toStdString());
        const MixIssue issue = flag(c.kind, c.magnitude);
        RowInputs inputs;
        inputs.trimEdge = c.edge;
        // Only an open row has a section and a line title to compare; a closed one reports none
        // and an empty title.
        inputs.selected = true;
        const RowPlan plan = planRow(issue, inputs);
        // The open row explains every kind, also those without a fix.
        EXPECT_TRUE(plan.open);
        EXPECT_FALSE(kindExplanation(c.kind).isEmpty());
        EXPECT_FALSE(kindAdvice(c.kind).isEmpty());
        // Without a fix the menu has no propose entry between the noise entry and the blank one.
        // The continue also keeps the code below from dereferencing an empty offer.
        if (!c.offered) {
            EXPECT_FALSE(plan.propose);
            EXPECT_EQ(plan.section, OpenSection::none);
            EXPECT_EQ(plan.menu, (QStringList{u"Copy"_qs, u"Mark as noise"_qs, QString(),
                                              u"Play from 2 s before"_qs, u"Zoom to it"_qs}));
            continue;
        }
        EXPECT_EQ(proposeKind(issue, c.edge), *c.offered);
        // This must be an ASSERT, because the next lines dereference plan.propose. A failure
        // leaves the whole test, so the later rows are not run.
        ASSERT_TRUE(plan.propose);
        EXPECT_EQ(plan.propose->symbol, QString::fromUtf8(c.symbol));
        EXPECT_EQ(plan.propose->objectName, QString::fromUtf8(c.name));
        // The open row's line and the menu entry share one wording here because nothing is being
        // measured; the measuring state in the next test replaces the line's title.
        EXPECT_EQ(plan.lineTitle, QString::fromUtf8(c.menuEntry));
        EXPECT_EQ(plan.menu,
                  (QStringList{u"Copy"_qs, u"Mark as noise"_qs, QString::fromUtf8(c.menuEntry),
                               QString(), u"Play from 2 s before"_qs, u"Zoom to it"_qs}));
        EXPECT_EQ(plan.section, OpenSection::proposeLine);
        // The trim's help stands on both propose controls.
        if (c.offered == ProposeKind::trim) EXPECT_EQ(plan.propose->help, plan.propose->lineHelp);
    }
    EXPECT_TRUE(
        kindAdvice(MixIssueKind::tempoChange).contains(u"A cut cannot fix a tempo step."_qs));
    EXPECT_EQ(kindExplanation(MixIssueKind::silence), u"Nothing playing."_qs);
}

TEST(FlagRowTable, StateDecidesLockingOpeningAndNoiseLook) {
    // Both flags are locals declared ahead of the table because its rows hold references to them.
    // They must outlive the loop.
    const MixIssue loop = flag(MixIssueKind::loop);
    MixIssue noise = loop;
    noise.noise = true;
    struct Case {
        const char* name;
        const MixIssue& issue;
        // Filled by position: trim edge, selected, measuring, stale, has proposal. The last four
        // are all flags, so reordering those members would still compile and quietly change what
        // each row tests.
        RowInputs inputs;
        bool proposeEnabled;
        bool open;
        // A waiting proposal replaces the propose line with its card, but only while the row is
        // open; closed, the section stays none.
        OpenSection section;
        const char* lineTitle;
    };
    // Measuring and stale both disable the propose control without closing the row. Only measuring
    // changes the line's title; a stale row keeps the usual one. Noise by itself neither disables
    // nor closes anything.
    const Case cases[] = {
        {"closed", loop, {}, true, false, OpenSection::none, ""},
        {"selected",
         loop,
         {{}, true},
         true,
         true,
         OpenSection::proposeLine,
         "Propose cut on the grid"},
        {"measuring",
         loop,
         {{}, true, true},
         false,
         true,
         OpenSection::proposeLine,
         "Measuring the grid…"},
        {"stale",
         loop,
         {{}, true, false, true},
         false,
         true,
         OpenSection::proposeLine,
         "Propose cut on the grid"},
        {"with proposal",
         loop,
         {{}, true, false, false, true},
         true,
         true,
         OpenSection::proposalCard,
         "Propose cut on the grid"},
        {"proposal but closed",
         loop,
         {{}, false, false, false, true},
         true,
         false,
         OpenSection::none,
         ""},
        {"noise, selected",
         noise,
         {{}, true},
         true,
         true,
         OpenSection::proposeLine,
         "Propose cut on the grid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RowPlan plan = planRow(c.issue, c.inputs);
        EXPECT_EQ(plan.proposeEnabled, c.proposeEnabled);
        EXPECT_EQ(plan.open, c.open);
        EXPECT_EQ(plan.section, c.section);
        // The measuring title ends in a non-ASCII ellipsis, so the expected text has to be decoded
        // as UTF-8.
        EXPECT_EQ(plan.lineTitle, QString::fromUtf8(c.lineTitle));
    }
    // A flag judged noise: dimmed, the bring-back button, and no propose entry in its menu while
    // the header's propose button stays.
    const RowPlan dimmed = planRow(noise, {});
    EXPECT_DOUBLE_EQ(dimmed.headerOpacity, 0.55);
    EXPECT_EQ(dimmed.noiseSymbol, u"arrow.uturn.backward"_qs);
    EXPECT_EQ(dimmed.noiseHelp, u"Bring the flag back"_qs);
    EXPECT_EQ(dimmed.menu, (QStringList{u"Copy"_qs, u"Unmark noise"_qs, QString(),
                                        u"Play from 2 s before"_qs, u"Zoom to it"_qs}));
    EXPECT_TRUE(dimmed.propose);
    const RowPlan plain = planRow(loop, {});
    EXPECT_DOUBLE_EQ(plain.headerOpacity, 1.0);
    EXPECT_EQ(plain.noiseSymbol, u"xmark"_qs);
    // 0.734 is 73.4 percent and shows as 73, without decimals.
    EXPECT_EQ(confidenceText(0.734), u"73 %"_qs);
}

TEST(FlagRowTable, InlineCardTitlesFollowTheProposalMode) {
    struct Case {
        // Held by value, so each row keeps its own copy of the cut as it stood when the table was
        // built.
        ProposedCut cut;
        const char* title;
        const char* audition;
        const char* apply;
        // False for the two trims alone: they take audio off one end, so no two sides meet in a
        // join.
        bool joinControls;
    };
    // 62.0 s reads as 01:02.0 and 70.5 s as 01:10.5, a length of 8.5 s. Off the grid the title
    // adds that the flag's own bounds are used.
    ProposedCut offGrid = proposal(ProposedCut::Cut{}, 62.0, 70.5);
    ProposedCut onGrid = offGrid;
    onGrid.onGrid = true;
    onGrid.beatsRemoved = 16;
    // For a leading trim the end of the range is the new start of the mix, here 00:02.5, and being
    // on the grid adds the downbeat remark. The trailing trim in the table works the other way:
    // its range starts at 160.0 s, so the mix ends at 02:40.0.
    ProposedCut leading = proposal(ProposedCut::Trim{Edge::leading}, 0.0, 2.5);
    leading.onGrid = true;
    // A shift is given in samples: -441 at 44100 per second is -10 ms, and a positive one shows
    // its plus sign. Its range is empty, since 96.0 s only marks the place. The splice row is off
    // the grid too, yet its title carries no grid remark, unlike the plain cut.
    const Case cases[] = {
        {offGrid, "Cut 01:02.0 → 01:10.5 (8.5 s) — no clear grid here, using the flag's bounds",
         "Audition cut", "Apply cut", true},
        {onGrid, "Cut 01:02.0 → 01:10.5 (16 beats, 8.5 s) on the grid", "Audition cut", "Apply cut",
         true},
        {proposal(ProposedCut::Splice{0.8, 0.9, 0.7, 124}, 62.0, 70.5),
         "Cut 01:02.0 → 01:10.5 (8.5 s)", "Audition cut", "Apply cut", true},
        {proposal(ProposedCut::Shift{-441, 0}, 96.0, 96.0),
         "Shift -10 ms at 01:36.0 so the beats line up again", "Audition", "Apply shift", true},
        {proposal(ProposedCut::Shift{441, 0}, 96.0, 96.0),
         "Shift +10 ms at 01:36.0 so the beats line up again", "Audition", "Apply shift", true},
        {leading, "Trim the first 2.5 s — the mix starts at 00:02.5 (downbeat)", "Audition",
         "Apply trim", false},
        {proposal(ProposedCut::Trim{Edge::trailing}, 160.0, 170.0),
         "Trim the last 10.0 s — the mix ends at 02:40.0", "Audition", "Apply trim", false},
    };
    for (const Case& c : cases) {
        const InlineCardTexts texts = inlineCardTexts(c.cut, 44100);
        EXPECT_EQ(texts.title, QString::fromUtf8(c.title));
        EXPECT_EQ(texts.auditionTitle, QString::fromUtf8(c.audition));
        EXPECT_EQ(texts.applyTitle, QString::fromUtf8(c.apply));
        EXPECT_EQ(texts.joinControls, c.joinControls) << c.title;
    }
    // A broken sample rate gives times of 0, not a division by zero.
    EXPECT_TRUE(inlineCardTexts(offGrid, 0).title.startsWith(u"Cut 00:00.0 → 00:00.0"_qs));
}

TEST(SpliceTexts, TitleDescriptionAndChipThresholds) {
    // The first three values appear in the description as 69 % before both points, 50 % bass and
    // 25 % mids. 0.69 sits just below the weak-match limit.
    ProposedCut cut = proposal(ProposedCut::Splice{0.69, 0.5, 0.25, 124}, 62.0, 70.5);
    EXPECT_EQ(spliceCardTitle(cut, 44100),
              u"Cut 01:02.0 → 01:10.5 (8.5 s) — no clear grid here"_qs);
    // The same cut is changed step by step through this test, so the order of the steps matters.
    // This title puts the seconds before the beats, the reverse of the inline card.
    cut.onGrid = true;
    cut.beatsRemoved = 8;
    EXPECT_EQ(spliceCardTitle(cut, 44100),
              u"Cut 01:02.0 → 01:10.5 (8.5 s, 8 beats) on the grid"_qs);

    const SpliceDescription weak = spliceCardDescription(cut);
    EXPECT_TRUE(weak.weak);
    EXPECT_EQ(weak.text, u"69 % alike before both points; at the join bass 50 %, mids 25 % alike. "
                         u"Weak match — audition carefully."_qs);
    // Exactly 0.70 is no longer weak. Bass and mids stay the same, which shows that the first
    // value alone flips the verdict.
    cut.mode = ProposedCut::Splice{0.70, 0.5, 0.25, 124};
    EXPECT_FALSE(spliceCardDescription(cut).weak);
    EXPECT_FALSE(spliceCardDescription(cut).text.contains(u"Weak"_qs));
    // A plain cut has no match to judge, so it is not called weak but gets its own text.
    cut.mode = ProposedCut::Cut{};
    EXPECT_FALSE(spliceCardDescription(cut).weak);
    EXPECT_TRUE(spliceCardDescription(cut).text.startsWith(u"No continuation found"_qs));

    struct Chip {
        std::optional<double> match;
        const char* text; // empty: no chip
        bool exact;
    };
    // 0.95 itself still counts as exact. 0.949 rounds to 95 % in the text yet stays approximate,
    // so the decision must use the raw value and not the rounded one.
    const Chip chips[] = {{1.0, "exact join", true},
                          {0.95, "exact join", true},
                          {0.949, "approximate (95 %)", false},
                          {0.4, "approximate (40 %)", false},
                          {std::nullopt, "", false}};
    for (const Chip& c : chips) {
        const auto quality = joinQuality(c.match);
        // Looks at the first character: an empty expected text means no chip may be returned. The
        // match of nullopt is that case, and the next line skips it before the dereference.
        ASSERT_EQ(quality.has_value(), *c.text != 0) << c.text;
        if (!quality) continue;
        EXPECT_EQ(quality->text, QString::fromUtf8(c.text));
        EXPECT_EQ(quality->exact, c.exact);
    }
    // With no cut the selection falls back to 0.02 s; with one it follows the cut's own
    // fadeSeconds.
    EXPECT_DOUBLE_EQ(crossfadeSelection(std::nullopt), 0.02);
    cut.fadeSeconds = 0.05;
    EXPECT_DOUBLE_EQ(crossfadeSelection(cut), 0.05);
}

TEST(ApplyLock, HoldsWhileTheAgentARepairOrAnAudioOperationChangesTheAudio) {
    struct Case {
        const char* name;
        AgentState agent;
        bool transitionApplying;
        // The opposite sense to the field above it: true means the gate is free, and false is what
        // locks.
        bool gateAdmits;
        bool locked;
    };
    // Each locked row has exactly one cause, so dropping any of the three inputs from the lock
    // makes a row fail. Of the agent states, only applying a tool and rolling back lock; asking,
    // measuring and waiting leave the audio as it is.
    const Case cases[] = {
        {"idle", agent_state::Idle{}, false, true, false},
        {"agent asks for a plan", agent_state::RequestingPlan{2}, false, true, false},
        {"agent measures the track", agent_state::AnalyzingBaseline{}, false, true, false},
        {"agent waits for approval", agent_state::WaitingUserApproval{}, false, true, false},
        {"agent applies a tool", agent_state::ApplyingTool{1, u"trim_gain"_qs}, false, true, true},
        {"agent rolls back", agent_state::RollingBack{3}, false, true, true},
        {"repair being applied", agent_state::Idle{}, true, true, true},
        {"another operation holds the gate (an edit, an export, an open)", agent_state::Idle{},
         false, false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(applyLockHolds(changesAudio(c.agent), c.transitionApplying, c.gateAdmits),
                  c.locked)
            << c.name;
}

TEST(PanelSummary, CountsAndNoteOfWhatTheFiltersHide) {
    // Five flags, none noise: two below the likely threshold, one other of a hidden kind.
    QList<MixIssue> issues{flag(MixIssueKind::loop, {}, 0.9), flag(MixIssueKind::loop, {}, 0.5),
                           flag(MixIssueKind::gap, {}, 0.6), flag(MixIssueKind::dropout, {}, 0.95),
                           flag(MixIssueKind::silence, {}, 0.99)};
    const QSet<MixIssueKind> hidden{MixIssueKind::silence};
    // Takes the visible count from the real report filter instead of a fixed number, so the filter
    // and the panel's counts are checked against each other. It captures the issues by reference
    // and sees them as they are at the call.
    const auto shownWith = [&](const std::optional<QUuid>& selected) {
        return MixIssueReport::filter(issues, true, MixNoiseFilter::open, hidden, selected).size();
    };
    PanelCounts counts =
        panelCounts(issues, MixNoiseFilter::open, hidden, std::nullopt, shownWith(std::nullopt));
    // The five flags split into 2 shown (0.9 and 0.95), 2 of lower confidence (0.5 and 0.6) and 1
    // silence hidden by its kind.
    EXPECT_EQ(counts.shown, 2);
    EXPECT_EQ(counts.lowerConfidence, 2);
    EXPECT_EQ(counts.hiddenByKind, 1);
    EXPECT_EQ(hiddenNote(counts), u"2 lower-confidence flags hidden · 1 hidden by kind (click a "
                                  u"legend dot to show)."_qs);

    // The selected flag of a hidden kind is listed and not counted as hidden.
    const QUuid selected = issues[4].id;
    counts = panelCounts(issues, MixNoiseFilter::open, hidden, selected, shownWith(selected));
    EXPECT_EQ(counts.shown, 3);
    EXPECT_EQ(counts.hiddenByKind, 0);
    EXPECT_EQ(hiddenNote(counts), u"2 lower-confidence flags hidden."_qs);
    // Set by hand to reach the singular wording without building another list.
    counts.lowerConfidence = 1;
    EXPECT_EQ(hiddenNote(counts), u"1 lower-confidence flag hidden."_qs);
    counts.lowerConfidence = 2;

    // Noise judgements: the open filter leaves them out of every count but the total.
    issues[0].noise = true;
    // One flag is noise now, so the shown count passed in is 1. Both low-confidence flags are
    // still in the list, but under the noise-only filter they are not counted as hidden, and with
    // no hidden kinds the note is empty.
    counts = panelCounts(issues, MixNoiseFilter::noiseOnly, {}, std::nullopt, 1);
    EXPECT_EQ(counts.notNoise, 4);
    EXPECT_EQ(counts.total, 5);
    EXPECT_EQ(counts.lowerConfidence, 0);
    EXPECT_EQ(hiddenNote(counts), QString());
}

TEST(PanelSummary, ProgressTextRoundsHalvesAwayFromZero) {
    // Without a stage the text has no percentage, whatever the progress value is.
    EXPECT_EQ(scanProgressText({}, 0.5), u"Listening through the set…"_qs);
    // 0.125 is exactly 12.5 percent, a true tie; rounding halves to even would give 12 instead of
    // 13.
    EXPECT_EQ(scanProgressText(u"loops"_qs, 0.125),
              u"Listening through the set… finding loops · 13 %"_qs);
    // Every stage the engine reports reads in words, never as its id.
    for (const char* stage : {"tempo", "levels", "touches", "loops", "timing", "clash"})
        EXPECT_NE(scanStageText(QString::fromLatin1(stage)), QString::fromLatin1(stage)) << stage;
    // The final stage stands alone, without the word "finding" that goes before loops.
    EXPECT_EQ(scanProgressText(u"done"_qs, 1.0), u"Listening through the set… done · 100 %"_qs);
    // For a hidden kind the legend adds the hint to the same explanation the open row uses.
    EXPECT_EQ(legendHelp(MixIssueKind::gap, true),
              kindExplanation(MixIssueKind::gap) + u" Hidden — click to show these flags."_qs);
}
