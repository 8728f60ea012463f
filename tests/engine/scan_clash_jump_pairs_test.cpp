// Timing jumps that a few bars later are undone by as much are the edges of another deck's drums
// passing by: both go, and the stretch between their moves is returned as a clash. Jumps that
// hold, or that another move answers only in part, stay; and a pair whose clash the grid did not
// keep comes back, so that no move the jump detector read is lost.
#include "scan/clash/clash_jump_pairs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using namespace quillbarrow::scan;

namespace {

Finding jump(double start, double ms) {
    return {kTimingJump, start, start + 8.0, 1.0, "jump", ms};
}

std::vector<double> jumpStarts(const Findings& findings) {
    std::vector<double> out;
    for (const Finding& f : findings)
        if (f.kind == kTimingJump) out.push_back(f.start);
    return out;
}

} // namespace

TEST(ClashJumpPairs, OnlyMovesUndoneByAsMuchWithinTheDrumsReachPair) {
    struct Case {
        std::string name;
        Findings findings;
        std::vector<double> jumpsKept;
        std::vector<std::pair<double, double>> stretches;
    };
    const std::vector<Case> cases = {
        {"drums 0.3 beat early in and out",
         {jump(684.0, -141.0), jump(700.0, 145.0)},
         {},
         {{688.0, 704.0}}},
        // Found in the order of the findings, not of the mix.
        {"found out of order", {jump(700.0, 145.0), jump(684.0, -141.0)}, {}, {{688.0, 704.0}}},
        {"same direction twice", {jump(100.0, 120.0), jump(116.0, 118.0)}, {100.0, 116.0}, {}},
        // Planted jumps a phrase apart: 120 ms early, then 150 ms late.
        {"two planted jumps", {jump(100.0, -120.0), jump(116.0, 150.0)}, {100.0, 116.0}, {}},
        {"undone over a minute later",
         {jump(100.0, -140.0), jump(160.0, 141.0)},
         {100.0, 160.0},
         {}},
        {"undone by the next window",
         {jump(100.0, -140.0), jump(104.0, 141.0)},
         {100.0, 104.0},
         {}},
        // The middle jump is a move of its own between the other two.
        {"a jump between",
         {jump(100.0, -140.0), jump(110.0, 40.0), jump(120.0, 141.0)},
         {100.0, 110.0, 120.0},
         {}},
        {"a pair after a jump that holds",
         {jump(50.0, 40.0), jump(100.0, 140.0), jump(116.0, -135.0)},
         {50.0},
         {{104.0, 120.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Findings findings = c.findings;
        findings.push_back({kDropout, 110.0, 110.2, 1.0, "dropout"});
        std::vector<std::pair<double, double>> stretches;
        for (const JumpsThatCameBack& pair : takeJumpsThatCameBack(findings, findings.size()))
            stretches.emplace_back(pair.start, pair.end);
        EXPECT_EQ(stretches, c.stretches);
        std::vector<double> kept = jumpStarts(findings);
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, c.jumpsKept);
        EXPECT_EQ(findings.back().kind, kDropout);
    }
}

TEST(ClashJumpPairs, FindingsPastTheLastAreLeftAlone) {
    Findings findings{jump(100.0, -140.0), jump(116.0, 141.0), jump(300.0, -50.0)};
    EXPECT_TRUE(takeJumpsThatCameBack(findings, 1).empty());
    EXPECT_EQ(findings.size(), 3u);
    EXPECT_TRUE(takeJumpsThatCameBack(findings, 0).empty());
    Findings none;
    EXPECT_TRUE(takeJumpsThatCameBack(none, 5).empty());
}

TEST(ClashJumpPairs, APairWhoseClashWasNotKeptComesBack) {
    Findings findings{jump(684.0, -141.0), jump(700.0, 145.0), jump(900.0, -120.0),
                      jump(916.0, 119.0)};
    const auto pairs = takeJumpsThatCameBack(findings, findings.size());
    ASSERT_EQ(pairs.size(), 2u);
    ASSERT_TRUE(findings.empty());
    // The grid judged the first stretch two phases and the second one track.
    findings.push_back({kBeatClash, 686.0, 706.0, 1.0, "two beat phases"});
    restoreJumpsWithoutClash(pairs, 0, findings);
    std::vector<double> kept = jumpStarts(findings);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<double>{900.0, 916.0}));
    for (const Finding& f : findings)
        if (f.kind == kTimingJump) EXPECT_TRUE(f.magnitude == -120.0 || f.magnitude == 119.0);
}
