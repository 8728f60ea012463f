// The rules the timing stage confirms and drops timing jumps by.
#include "scan/timing_jump/timing_jump_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace quillbarrow::scan;

TEST(TimingJumpRules, TheLocatorConfirmsAJumpInEitherReadingOfItsStep) {
    struct Case {
        double stepMs, jumpMs, beatMs;
        double confirmed; // NaN: not confirmed
    };
    const double none = std::nan("");
    const Case cases[] = {
        {40.0, 45.0, 500.0, 40.0},   // the step itself
        {290.0, 45.0, 500.0, 40.0},  // read half a beat late
        {-210.0, 45.0, 500.0, 40.0}, // read half a beat early
        {40.0, 60.0, 500.0, none},   // too far from the jump
        {40.0, none, 500.0, none},   // no jump held from that window
    };
    for (const Case& c : cases) {
        const double got = confirmedStep(c.stepMs, c.jumpMs, c.beatMs);
        if (std::isnan(c.confirmed))
            EXPECT_TRUE(std::isnan(got)) << c.stepMs << " for " << c.jumpMs;
        else
            EXPECT_DOUBLE_EQ(got, c.confirmed) << c.stepMs << " for " << c.jumpMs;
    }
}

TEST(TimingJumpRules, AJumpAtAPassingPhasesEdgeOfItsSizeIsDropped) {
    const auto jump = [](double at, double ms) {
        return Finding{kTimingJump, at - 8.0, at + 4.0, 0.9, {}, ms};
    };
    Findings findings{jump(100.0, 40.0), jump(200.0, 90.0), jump(300.0, 40.0)};
    const std::vector<std::pair<size_t, double>> reported{{0, 100.0}, {1, 200.0}, {2, 300.0}};
    // A phase passed from 100 s to 130 s, moving the grid by 42 ms; one at 200 s moved it by far
    // less than the jump reported there.
    const std::vector<PassedMove> passed{{{100.0, 130.0, 0.042}, 42.0},
                                         {{180.0, 200.0, 0.03}, 30.0}};
    dropPassingEdges(findings, reported, passed);
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_DOUBLE_EQ(findings[0].magnitude, 90.0);
    EXPECT_DOUBLE_EQ(findings[1].start, 292.0);
}

namespace {

// An 8-s window of a 500-ms beat (1-ms envelope values) every 4 s, its bar of four beats holding
// bumps at the given offsets (ms), all moved by `shiftMs`.
PhaseWindow windowOf(size_t index, std::vector<double> hitsMs, double shiftMs) {
    constexpr double kBar = 2000.0;
    PhaseWindow w;
    w.start = 4.0 * static_cast<double>(index);
    w.beat = 0.5;
    w.strength = 3.0;
    w.bar = {4000 * index, kBar, std::vector<float>(2000, 0.1f)};
    for (size_t s = 0; s < w.bar.average.size(); ++s)
        for (const double hit : hitsMs) {
            double d = std::fmod(static_cast<double>(s) - hit - shiftMs, kBar);
            if (d < 0.0) d += kBar;
            d = std::min(d, kBar - d);
            w.bar.average[s] += static_cast<float>(std::exp(-d * d / 50.0));
        }
    return w;
}

// The locator's reading of a jump it found, of `stepSeconds`, on the windows' 500-ms beat.
TimingJump locatedJump(double stepSeconds) {
    TimingJump located;
    located.valid = located.located = true;
    located.step = stepSeconds;
    located.beat = 0.5;
    return located;
}

} // namespace

TEST(TimingJumpRules, AJumpTheWindowTwoBackConfirmsIsKeptWhereTheNearerOneReadsAPassingPhase) {
    // Kicks on one and three, then a window holding the other hits alone (a window reaching into
    // the jump reads as little of it), then both moved 120 ms earlier, held; later the other hits
    // alone come back on the old grid. Read from the window just before it, the move passed by;
    // from the window two back, whose kicks never come back unmoved, it is a jump that holds.
    const std::vector<double> kicks{0.0, 1000.0}, others{500.0, 1500.0},
        both{0.0, 500.0, 1000.0, 1500.0};
    std::vector<PhaseWindow> w;
    for (size_t k = 0; k < 4; ++k) w.push_back(windowOf(k, kicks, 0.0));
    w.push_back(windowOf(4, others, 0.0));
    for (size_t k = 5; k < 8; ++k) w.push_back(windowOf(k, both, -120.0));
    for (size_t k = 8; k < 11; ++k) w.push_back(windowOf(k, others, 0.0));
    const double u = 0.001;

    const std::vector<JumpCandidate> candidates{{5, {-120.0, -120.0}}};
    const TimingJump located = locatedJump(-0.120);
    Findings findings;
    std::vector<std::pair<size_t, double>> reported;
    const std::vector<PassedMove> passed =
        reportJumps(w, u, candidates, {located}, 25.0, findings, reported);
    dropPassingEdges(findings, reported, passed);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].kind, kTimingJump);
    EXPECT_NEAR(findings[0].magnitude, -120.0, 1.0);
    EXPECT_TRUE(passed.empty());
}

TEST(TimingJumpRules, TheLocatorsStepMustReachTheSmallestJump) {
    // The windows read a move of 26 ms, just over the smallest jump; the locator confirms it
    // within its agreement, but its step across whole bars is what the record did.
    const std::vector<double> kicks{0.0, 1000.0};
    std::vector<PhaseWindow> w;
    for (size_t k = 0; k < 12; ++k) w.push_back(windowOf(k, kicks, k >= 5 ? -26.0 : 0.0));
    const std::vector<JumpCandidate> candidates{{5, {-26.0, -26.0}}};
    struct Case {
        double stepMs;
        bool reported;
    };
    const Case cases[] = {{-12.0, false}, {-24.0, false}, {-30.0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stepMs);
        const TimingJump located = locatedJump(c.stepMs / 1000.0);
        Findings findings;
        std::vector<std::pair<size_t, double>> reported;
        reportJumps(w, 0.001, candidates, {located}, 25.0, findings, reported);
        ASSERT_EQ(findings.size(), c.reported ? 1u : 0u);
        if (c.reported) EXPECT_DOUBLE_EQ(findings[0].magnitude, c.stepMs);
    }
}

TEST(TimingJumpRules, AJumpOfTheSameBarsMovedAtAPassingPhasesEndIsKept) {
    // Another deck's kicks win the grid 120 ms early for seven windows and hand it back at 48 s;
    // at the next window the record itself jumps 110 ms early, about the size that passed by.
    // Where the locator reads the bars either side as the same bars moved, no deck left there:
    // the jump stands. Bars unlike either side are the phase's edge, and go with it.
    const std::vector<double> kicks{0.0, 1000.0};
    std::vector<PhaseWindow> w;
    for (size_t k = 0; k < 24; ++k) {
        const bool passing = k >= 5 && k < 12, jumped = k >= 14;
        w.push_back(windowOf(k, kicks, passing ? -120.0 : jumped ? -110.0 : 0.0));
    }
    const double u = 0.001;
    const std::vector<JumpCandidate> candidates{{5, {-120.0, std::nan("")}},
                                                {13, {-110.0, std::nan("")}}};
    for (const bool sameMusic : {true, false}) {
        SCOPED_TRACE(sameMusic ? "the same bars moved" : "bars unlike");
        std::vector<TimingJump> located{locatedJump(candidates[0].jumps[0] / 1000.0),
                                        locatedJump(candidates[1].jumps[0] / 1000.0)};
        located[1].sameMusic = sameMusic;
        Findings findings;
        std::vector<std::pair<size_t, double>> reported;
        const std::vector<PassedMove> passed =
            reportJumps(w, u, candidates, located, 25.0, findings, reported);
        ASSERT_EQ(passed.size(), 1u);
        EXPECT_DOUBLE_EQ(passed[0].stretch.end, 48.0);
        dropPassingEdges(findings, reported, passed);
        ASSERT_EQ(findings.size(), sameMusic ? 1u : 0u);
        if (sameMusic) EXPECT_NEAR(findings[0].magnitude, -110.0, 1.0);
    }
}

TEST(TimingJumpRules, BarsLetGoBeforeTheLocatorLeaveTheWalkAsItWas) {
    // Another deck's kicks win the grid for seven windows (28 s) and hand it back: the walk finds
    // the grid coming back at the edge of a passing phase's reach, ahead of the jump in or
    // behind the jump out, and must still find it once the bars no walk reads are gone.
    struct Case {
        const char* name;
        size_t otherFrom, otherTo; // windows [otherFrom, otherTo) on the other grid
        size_t candidate;
        double jumpMs;
    };
    const Case cases[] = {
        {"grid handed back ahead", 5, 12, 5, -120.0},
        {"grid heard before, behind", 3, 10, 10, 120.0},
    };
    const std::vector<double> kicks{0.0, 1000.0};
    const double u = 0.001;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PhaseWindow> w;
        for (size_t k = 0; k < 40; ++k)
            w.push_back(windowOf(k, kicks, k >= c.otherFrom && k < c.otherTo ? -120.0 : 0.0));
        const std::vector<JumpCandidate> candidates{{c.candidate, {c.jumpMs, std::nan("")}}};
        const TimingJump located = locatedJump(c.jumpMs / 1000.0);
        const auto walk = [&](const std::vector<PhaseWindow>& windows) {
            Findings findings;
            std::vector<std::pair<size_t, double>> reported;
            const std::vector<PassedMove> passed =
                reportJumps(windows, u, candidates, {located}, 25.0, findings, reported);
            dropPassingEdges(findings, reported, passed);
            return std::make_pair(findings.size(), passed);
        };
        const auto whole = walk(w);
        ASSERT_EQ(whole.first, 0u);
        ASSERT_EQ(whole.second.size(), 1u);

        releaseBarsOutOfReach(w, candidates);
        const auto released = walk(w);
        EXPECT_EQ(released.first, 0u);
        ASSERT_EQ(released.second.size(), 1u);
        EXPECT_DOUBLE_EQ(released.second[0].stretch.start, whole.second[0].stretch.start);
        EXPECT_DOUBLE_EQ(released.second[0].stretch.end, whole.second[0].stretch.end);
        EXPECT_TRUE(w.back().bar.average.empty());
        EXPECT_EQ(w.back().strength, 3.0);
    }
}

TEST(TimingJumpRules, AWindowTempoALittleOffDriftsTheBarsWithoutHidingAJump) {
    // Folded on a beat a little off the music's, each window reads the bars some ms earlier than
    // the one before; a jump of 150 ms at window 5 still shows against that drift, and the drift
    // alone is no jump.
    struct Case {
        const char* name;
        double driftMs; // per window
        double jumpMs;  // at window 5; 0: none
        bool found;
    };
    const Case cases[] = {
        {"steady grid, jump", 0.0, 150.0, true},
        {"drifting grid, jump", -14.0, 150.0, true},
        {"drifting grid, jump earlier", 14.0, -120.0, true},
        {"drifting grid alone", -14.0, 0.0, false},
        {"drift as large as a jump", -30.0, 150.0, false},
    };
    const std::vector<double> hits{0.0, 250.0, 1000.0, 1750.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PhaseWindow> w;
        for (size_t k = 0; k < 12; ++k)
            w.push_back(
                windowOf(k, hits, c.driftMs * static_cast<double>(k) + (k >= 5 ? c.jumpMs : 0.0)));
        const std::vector<JumpCandidate> found = jumpCandidates(w, 0.001, 25.0);
        const auto at5 = std::find_if(found.begin(), found.end(),
                                      [](const JumpCandidate& j) { return j.window == 5; });
        if (!c.found) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_NE(at5, found.end());
        EXPECT_NEAR(at5->jumps[0], c.jumpMs, 3.0);
    }
}

TEST(TimingJumpRules, AWindowAfterAJumpReadAQuarterOrHalfBeatOffStillLetsItHold) {
    // Kicks on one and three, 120 ms earlier from window 5 on. Bars of even hats read as well a
    // quarter or half a beat away; one such window after the jump says nothing about the grid,
    // which the other window after it holds. A window read 60 ms off is another grid.
    struct Case {
        const char* name;
        double offMs; // window 7's reading on window 5's grid
        bool found;
    };
    const Case cases[] = {
        {"held", 0.0, true},
        {"a quarter beat off", 125.0, true},
        {"a quarter beat off, earlier", -125.0, true},
        {"half a beat off", 250.0, true},
        {"another grid", 60.0, false},
    };
    const std::vector<double> kicks{0.0, 1000.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PhaseWindow> w;
        for (size_t k = 0; k < 12; ++k)
            w.push_back(windowOf(k, kicks, k < 5 ? 0.0 : k == 7 ? -120.0 + c.offMs : -120.0));
        const std::vector<JumpCandidate> all = jumpCandidates(w, 0.001, 25.0);
        const auto at5 = std::find_if(all.begin(), all.end(),
                                      [](const JumpCandidate& j) { return j.window == 5; });
        ASSERT_EQ(at5 != all.end(), c.found);
        if (c.found) EXPECT_NEAR(at5->jumps[0], -120.0, 3.0);
    }
}

TEST(TimingJumpRules, AJumpBothWindowsBeforeItsNewGridHoldIsMeasuredFromThreeBack) {
    // Kicks on one and three, then a window reaching into the jump (read half-way moved), one of
    // a break (hits on two and four alone, bars that match neither side), then the kicks 120 ms
    // earlier, held. The nearer windows flag a move the locator does not confirm; the window
    // three back, clear of the jump, reads it, and the finding reaches back over the window two
    // back, where the jump may lie.
    const std::vector<double> kicks{0.0, 1000.0}, offBeats{500.0, 1500.0};
    std::vector<PhaseWindow> w;
    for (size_t k = 0; k < 4; ++k) w.push_back(windowOf(k, kicks, 0.0));
    w.push_back(windowOf(4, kicks, -60.0));
    w.push_back(windowOf(5, offBeats, 0.0));
    for (size_t k = 6; k < 12; ++k) w.push_back(windowOf(k, kicks, -120.0));
    const double u = 0.001;
    const std::vector<JumpCandidate> all = jumpCandidates(w, u, 25.0);
    const auto at6 =
        std::find_if(all.begin(), all.end(), [](const JumpCandidate& j) { return j.window == 6; });
    ASSERT_NE(at6, all.end());
    EXPECT_TRUE(std::isnan(at6->jumps[0]));
    EXPECT_NEAR(at6->jumps[1], -60.0, 3.0);
    EXPECT_NEAR(at6->jumps[2], -120.0, 3.0);

    const TimingJump located = locatedJump(-0.118);
    Findings findings;
    std::vector<std::pair<size_t, double>> reported;
    reportJumps(w, u, {*at6}, {located}, 25.0, findings, reported);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_DOUBLE_EQ(findings[0].start, w[4].start);
    EXPECT_DOUBLE_EQ(findings[0].end, w[6].start + 4.0);
    EXPECT_NEAR(findings[0].magnitude, -118.0, 0.1);

    // Read from three back alone, the move is left to the windows after, which read it nearer.
    w[4] = windowOf(4, offBeats, 0.0);
    const std::vector<JumpCandidate> alone = jumpCandidates(w, u, 25.0);
    EXPECT_TRUE(std::none_of(alone.begin(), alone.end(),
                             [](const JumpCandidate& j) { return j.window == 6; }));
}

TEST(TimingJumpRules, AMoveReadFromThreeBackDefersToNearerReadings) {
    // A move the window three back confirms is reported, reaching back over the window two back;
    // where the next window reads the same move from nearer, it is left to that window.
    const std::vector<double> kicks{0.0, 1000.0};
    std::vector<PhaseWindow> w;
    for (size_t k = 0; k < 24; ++k) w.push_back(windowOf(k, kicks, k >= 6 ? -120.0 : 0.0));
    const double u = 0.001;
    const double none = std::nan("");
    const TimingJump located = locatedJump(-0.120);
    struct Case {
        const char* name;
        std::vector<JumpCandidate> candidates;
        double start; // of the one jump reported
    };
    const Case cases[] = {
        {"three back", {{6, {none, -60.0, -120.0}}}, 16.0},
        {"the next window reads it nearer",
         {{6, {none, -60.0, -120.0}}, {7, {none, -120.0, none}}},
         24.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Findings findings;
        std::vector<std::pair<size_t, double>> reported;
        reportJumps(w, u, c.candidates, std::vector<TimingJump>(c.candidates.size(), located), 25.0,
                    findings, reported);
        ASSERT_EQ(findings.size(), 1u);
        EXPECT_DOUBLE_EQ(findings[0].start, c.start);
    }
}

TEST(TimingJumpRules, AJumpWhoseBarsChangeWithItNeedsTheBarsAcrossToConfirmIt) {
    // Kicks on one and three, then from window 5 the same kicks 120 ms earlier under a loud new
    // part (an intro's parts coming in): the windows' bars read the move but match at it poorly.
    const std::vector<double> kicks{0.0, 1000.0};
    std::vector<double> fuller = kicks;
    for (int k = 0; k < 5; ++k) fuller.insert(fuller.end(), {600.0, 1600.0});
    std::vector<PhaseWindow> w;
    for (size_t k = 0; k < 5; ++k) w.push_back(windowOf(k, kicks, 0.0));
    for (size_t k = 5; k < 12; ++k) w.push_back(windowOf(k, fuller, -120.0));
    const double u = 0.001;
    const std::vector<JumpCandidate> all = jumpCandidates(w, u, 25.0);
    const auto at5 =
        std::find_if(all.begin(), all.end(), [](const JumpCandidate& j) { return j.window == 5; });
    ASSERT_NE(at5, all.end());
    EXPECT_NEAR(at5->jumps[0], -120.0, 3.0);
    EXPECT_TRUE(at5->needsSameMusic[0]);
    const std::vector<JumpCandidate> found{*at5};

    // The locator's reading decides: the same bars moved, or a step it pinned.
    struct Case {
        const char* name;
        bool sameMusic, pinned;
        bool reported;
    };
    const Case cases[] = {
        {"bars across unlike", false, false, false},
        {"the same bars moved", true, false, true},
        {"the step pinned", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimingJump located = locatedJump(-0.120);
        located.sameMusic = c.sameMusic;
        if (c.pinned) {
            located.acrossMatch = 0.7;
            located.sidesSteady = 0.8;
            located.bandsAgreeing = 2;
            located.turnShare = 0.8;
        }
        EXPECT_EQ(timingJumpPinned(located), c.pinned);
        Findings findings;
        std::vector<std::pair<size_t, double>> reported;
        reportJumps(w, u, found, {located}, 25.0, findings, reported);
        EXPECT_EQ(findings.size(), c.reported ? 1u : 0u);
    }
}

TEST(TimingJumpRules, AJumpTheLocatorDoesNotReadAsTheSameBarsMovedIsShownUnsure) {
    // Kicks on one and three that land a quarter beat later from window 5 on: a part on the
    // off-beat sixteenth coming in reads so. Where the locator reads the same move across whole
    // bars that match moved, the jump is sure. Where it reads it half a beat off (the other
    // quarter), the two readers disagree about which onsets carry the beat; where it could read
    // the step only from the grids either side (the bars do not match moved: another record's
    // beat taking over in a transition), the music either side is not the same music moved. Both
    // are shown under the default filter.
    const std::vector<double> kicks{0.0, 1000.0};
    std::vector<PhaseWindow> w;
    for (size_t k = 0; k < 12; ++k) w.push_back(windowOf(k, kicks, k >= 5 ? 125.0 : 0.0));
    const std::vector<JumpCandidate> candidates{{5, {125.0, 125.0}}};
    struct Case {
        const char* name;
        double locatedMs;
        bool acrossBars;
        bool sure;
    };
    const Case cases[] = {
        {"the locator reads the same move", 125.0, true, true},
        {"the locator reads it half a beat off", -125.0, true, false},
        {"the locator reads it half a beat off the other way", 375.0, true, false},
        {"the locator reads it from the grids either side only", 125.0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimingJump located = locatedJump(c.locatedMs / 1000.0);
        if (c.acrossBars) located.acrossMatch = 0.7;
        Findings findings;
        std::vector<std::pair<size_t, double>> reported;
        reportJumps(w, 0.001, candidates, {located}, 25.0, findings, reported);
        ASSERT_EQ(findings.size(), 1u);
        EXPECT_DOUBLE_EQ(findings[0].magnitude, 125.0);
        if (c.sure)
            EXPECT_GE(findings[0].confidence, 0.7);
        else
            EXPECT_LT(findings[0].confidence, 0.7);
    }
}
