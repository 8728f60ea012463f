// A short clash run reported for a moved grid alone is read again once the timing jumps are
// known: a jump within reach of its sides, undone, may leave the grid where it was.
#include "scan/clash/clash_short_run_jumps.h"
#include "support/breakbeat_envelope.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quillbarrow::scan;

namespace {

constexpr double kU = testaudio::kEnvelopeU;
constexpr double kSeconds = 120.0;
constexpr double kBpm = 128.0;
constexpr double kHalfBeatMs = 30000.0 / kBpm;
constexpr double kReach = 4.0;
constexpr double kMinStepPercent = 0.3, kMaxStepPercent = 3.0;
// The run: its grid is read over [32, 48) before and [64, 80) after.
constexpr double kRunFrom = 52.0, kRunTo = 56.0;
// Where the grid moves: between the side before and the run.
constexpr double kMoveAt = 49.5;

using Track = testaudio::EnvelopeTrack;

Finding jump(double at, double ms) {
    return Finding{kTimingJump, at - 3.5, at + 1.5, 1.0, "jump", ms};
}

Finding run(double from, double to) {
    return Finding{kBeatClash, from, to, 0.75, "two beat phases"};
}

// Whether the run is still a clash after the check, with `jumps` found before it.
bool kept(const testaudio::EnvelopeMix& mix, const std::vector<Finding>& jumps,
          bool listedShort = true) {
    Findings findings = jumps;
    const size_t firstClash = findings.size();
    findings.push_back(run(kRunFrom, kRunTo));
    std::vector<std::pair<double, double>> shortRuns;
    if (listedShort) shortRuns.emplace_back(kRunFrom, kRunTo);
    dropShortRunsMovedByJumps(shortRuns, mix.env, kU, mix.tempos, kReach, kMinStepPercent,
                              kMaxStepPercent, firstClash, findings);
    return findings.size() == firstClash + 1;
}

} // namespace

TEST(ClashShortRunJumps, ARunMovedOnlyByAJumpFoundNearItIsDropped) {
    // One track whose beats jump half a beat late at kMoveAt.
    testaudio::EnvelopeMix jumped(kSeconds, kBpm);
    jumped.bars(0.0, kMoveAt, Track{});
    jumped.bars(kMoveAt, kSeconds, Track{kBpm, 0.5});
    // A next track brought in half a beat out over the run, and a small jump of the mix there.
    testaudio::EnvelopeMix brought(kSeconds, kBpm);
    brought.bars(0.0, kRunTo, Track{});
    brought.bars(kRunFrom, kSeconds, Track{kBpm, 0.5});
    struct Case {
        const char* what;
        const testaudio::EnvelopeMix* mix;
        std::vector<Finding> jumps;
        bool listedShort;
        bool kept;
    };
    const Case cases[] = {
        {"the jump that moved the grid was found",
         &jumped,
         {jump(kMoveAt, kHalfBeatMs)},
         true,
         false},
        {"no jump was found", &jumped, {}, true, true},
        {"the jump found lies out of reach", &jumped, {jump(110.0, kHalfBeatMs)}, true, true},
        {"a run the windows read long enough on their own",
         &jumped,
         {jump(kMoveAt, kHalfBeatMs)},
         false,
         true},
        {"a deck brought in half a beat out, a small jump found beside it",
         &brought,
         {jump(kMoveAt, 40.0)},
         true,
         true},
    };
    for (const Case& c : cases) EXPECT_EQ(kept(*c.mix, c.jumps, c.listedShort), c.kept) << c.what;
}

TEST(ClashShortRunJumps, EmptyInputsLeaveTheFindings) {
    Findings findings{jump(kMoveAt, kHalfBeatMs), run(kRunFrom, kRunTo)};
    const std::vector<std::pair<double, double>> shortRuns{{kRunFrom, kRunTo}};
    dropShortRunsMovedByJumps(shortRuns, {}, kU, {}, kReach, kMinStepPercent, kMaxStepPercent, 1,
                              findings);
    EXPECT_EQ(findings.size(), 2u);
    dropShortRunsMovedByJumps(shortRuns, {}, kU, {kBpm}, kReach, kMinStepPercent, kMaxStepPercent,
                              5, findings);
    EXPECT_EQ(findings.size(), 2u);
}
