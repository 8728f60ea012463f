// The rules the timing stage confirms and drops timing jumps by.
#include "scan/timing/timing_jump_rules.h"

#include <gtest/gtest.h>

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
