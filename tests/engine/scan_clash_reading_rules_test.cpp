// The rules the beat-clash reading judges its 8-s windows and their runs by.
#include "scan/clash/clash_reading_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quillbarrow::scan;

namespace {

// Windows every 4 s from 20 s on, one letter each: C clash, S single, U unread; a lower-case c is
// a clash window that played no phase new to the music around it.
std::vector<ClashWindow> windowsOf(const std::string& verdicts) {
    std::vector<ClashWindow> windows;
    double t = 20.0;
    for (const char v : verdicts) {
        const WindowVerdict verdict = v == 'C' || v == 'c' ? WindowVerdict::Clash
                                      : v == 'S'           ? WindowVerdict::Single
                                                           : WindowVerdict::Unread;
        windows.push_back({t, verdict, v == 'C', -1});
        t += 4.0;
    }
    return windows;
}

std::string verdictsOf(const std::vector<ClashWindow>& windows) {
    std::string s;
    for (const ClashWindow& w : windows)
        s += w.verdict == WindowVerdict::Clash    ? 'C'
             : w.verdict == WindowVerdict::Single ? 'S'
                                                  : 'U';
    return s;
}

} // namespace

TEST(ClashReadingRules, WindowsStartAt20sAndLeaveTheMixsLast28s) {
    EXPECT_TRUE(clashWindows(48.0).empty());  // too short for a clash
    ASSERT_EQ(clashWindows(49.0).size(), 1u); // the first window is always read
    const auto windows = clashWindows(60.0);
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_DOUBLE_EQ(windows.front().start, 20.0);
    EXPECT_DOUBLE_EQ(windows.back().start, 28.0);
    EXPECT_EQ(windows.back().verdict, WindowVerdict::Unread);
}

TEST(ClashReadingRules, ATempoReadAtTwiceItsNeighboursIsHalved) {
    struct Case {
        std::vector<double> read, folded;
    };
    const Case cases[] = {
        {{120, 120, 240, 120, 120}, {120, 120, 120, 120, 120}}, // one window read on the hats
        {{240, 240, 240, 120, 120}, {240, 240, 240, 120, 120}}, // a stretch at twice: its own
        {{0, 120, 243, 0, 121}, {0, 120, 121.5, 0, 121}},       // unread windows count for none
        {{120, 120, 180, 120, 120}, {120, 120, 180, 120, 120}}, // not an octave
    };
    for (const Case& c : cases) {
        const auto folded = beatOfNeighbours(c.read);
        ASSERT_EQ(folded.size(), c.folded.size());
        for (size_t k = 0; k < folded.size(); ++k)
            EXPECT_DOUBLE_EQ(folded[k], c.folded[k]) << "window " << k << " of " << c.read[2];
    }
}

TEST(ClashReadingRules, AWindowClashesOnTwoDecksOrALouderDeck) {
    struct Case {
        bool added, twoDecks, louder;
        bool clashes, asksTwoDecks, asksLouder;
    };
    const Case cases[] = {
        {true, true, false, true, true, false},   // two decks: louder never asked
        {true, false, true, true, true, true},    // a louder deck laid over the track
        {false, true, false, false, false, true}, // the track's own phase, no louder deck
        {false, false, true, true, false, true},  // a louder deck needs no added phase
    };
    for (const Case& c : cases) {
        bool askedTwoDecks = false, askedLouder = false;
        const bool got = windowClashes(
            c.added, [&] { return askedTwoDecks = true, c.twoDecks; },
            [&] { return askedLouder = true, c.louder; });
        EXPECT_EQ(got, c.clashes) << c.added << c.twoDecks << c.louder;
        EXPECT_EQ(askedTwoDecks, c.asksTwoDecks) << c.added;
        EXPECT_EQ(askedLouder, c.asksLouder) << c.added;
    }
}

TEST(ClashReadingRules, ALoneSingleWindowInsideAClashIsBridged) {
    struct Case {
        std::string before, after;
    };
    const Case cases[] = {
        {"CCSCC", "CCCCC"},     // two clash windows either side
        {"SCCSCCS", "SCCCCCS"}, // the run's own edges stay single
        {"CSCC", "CSCC"},       // one side too short
        {"CCSSCC", "CCSSCC"},   // two singles are a gap of their own
        {"CCUCC", "CCUCC"},     // an unread window is no reading to overrule
    };
    for (const Case& c : cases) {
        auto windows = windowsOf(c.before);
        bridgeLoneSingles(windows);
        EXPECT_EQ(verdictsOf(windows), c.after) << c.before;
    }
}

TEST(ClashReadingRules, TwoPhasesTheRecordingOpensWithAreItsOwn) {
    auto opened = windowsOf("CCSCCSSSC");
    clearOpeningPhases(opened, true);
    EXPECT_EQ(verdictsOf(opened), "SSSSSSSSC"); // a later clash past a long single gap stays
    auto cameIn = windowsOf("CCSCC");
    clearOpeningPhases(cameIn, false);
    EXPECT_EQ(verdictsOf(cameIn), "CCSCC");
}

TEST(ClashReadingRules, RunsBecomeClashesOrShortBriefAndOwnPhaseRuns) {
    // Windows every 4 s against the 12-s shortest clash: 1 and 2 windows are short, 3 windows a
    // clash just long enough (brief), 4 windows a clash; the last run is closed at the mix's end.
    const Options options;
    Findings findings;
    const ClashRuns runs = clashRuns(windowsOf("CSCCSCCCSccccSCC"), 100.0, options, findings);
    using Runs = std::vector<std::pair<double, double>>;
    EXPECT_EQ(runs.shortRuns, (Runs{{20.0, 24.0}, {28.0, 36.0}, {76.0, 100.0}}));
    EXPECT_EQ(runs.briefRuns, (Runs{{40.0, 52.0}}));
    EXPECT_EQ(runs.ownPhaseRuns, (Runs{{56.0, 72.0}}));
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[0].kind, kBeatClash);
    EXPECT_DOUBLE_EQ(findings[0].start, 40.0);
    EXPECT_DOUBLE_EQ(findings[0].end, 52.0);
    EXPECT_DOUBLE_EQ(findings[1].start, 56.0);
    EXPECT_DOUBLE_EQ(findings[1].end, 72.0);
    EXPECT_GT(findings[1].confidence, findings[0].confidence);
}
