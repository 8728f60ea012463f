// The steps an anchor search places one join of a re-recorded transition by: where in the
// recording it looks, and how the best alignment's margin is measured.
#include "repair/anchor_search_steps.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quillbarrow::repair;

TEST(AnchorSearchSteps, TheAnchorIsSoughtNearItsEndOfTheRecordingOrItsHint) {
    struct Case {
        int32_t recordingRows, anchorRows;
        bool isStart, guided, wide;
        double clipHint; // seconds, −1 for none
        int64_t lo, hi;
    };
    const Case cases[] = {
        {1000, 250, true, false, false, -1.0, 0, 83},      // the first third
        {1000, 250, false, false, false, -1.0, 667, 750},  // the last third
        {1000, 250, true, true, false, -1.0, 0, 250},      // guided: the first half
        {1000, 250, true, false, true, -1.0, 0, 750},      // the whole recording
        {1000, 250, true, false, false, 10.0, 0, 375},     // ±15 s around the hint, clamped at 0
        {1000, 250, false, false, false, 100.0, 750, 750}, // a hint past the end: the last row
        {240, 100, true, false, false, -1.0, 0, 0},        // a third shorter than the anchor
    };
    for (const Case& c : cases) {
        MatchParams params;
        params.flexible = c.guided;
        params.wideClip = c.wide;
        const ClipRegion region =
            anchorClipRegion(c.recordingRows, c.anchorRows, c.isStart, c.clipHint, params);
        EXPECT_EQ(region.lo, c.lo) << c.recordingRows << (c.isStart ? " start" : " end");
        EXPECT_EQ(region.hi, c.hi) << c.recordingRows << (c.isStart ? " start" : " end");
    }
}

TEST(AnchorSearchSteps, PositionsTriedAreThreeNearTheEndOrSpreadOverTheRegion) {
    struct Case {
        ClipRegion region;
        bool hinted, guided;
        std::vector<int64_t> offsets;
    };
    const Case cases[] = {
        {{0, 83}, false, false, {0, 41, 83}},
        {{0, 2000}, false, false, {0, 375, 750}},    // within the first 30 s of the region
        {{0, 2000}, false, true, {0, 1000, 2000}},   // guided: within 120 s
        {{0, 375}, true, false, {0, 125, 250, 375}}, // every half anchor over the hint's region
        {{750, 750}, true, false, {0, 0}},           // one row: both ends of it
    };
    for (const Case& c : cases) {
        MatchParams params;
        params.flexible = c.guided;
        EXPECT_EQ(clipOffsets(c.region, 250, c.hinted, params), c.offsets)
            << c.region.lo << " … " << c.region.hi;
    }
    MatchParams wide;
    wide.wideClip = true;
    const auto spread = clipOffsets({0, 10000}, 250, false, wide);
    ASSERT_EQ(spread.size(), 24u); // at most 23 steps apart
    EXPECT_EQ(spread.back(), 10000);
}

TEST(AnchorSearchSteps, TheRunnerUpLiesOutsideTheBestPeaksFallingSlopes) {
    struct Case {
        std::vector<double> near;
        double runnerUp;
        size_t top;
        double outside;
    };
    const Case cases[] = {
        // The peak reaches from row 0 to row 4; the next peak, at row 5, is the runner-up.
        {{0.2, 0.4, 0.9, 0.7, 0.3, 0.5, 0.1}, 0.45, 2, 0.5},
        {{0.2, 0.4, 0.9, 0.7, 0.3, 0.5, 0.1}, 0.8, 2, 0.8}, // another refined alignment scores more
        // A flat top is one peak: the first of its rows is the best.
        {{0.5, 0.9, 0.9, 0.2, 0.6}, 0.0, 1, 0.6},
        // Rows off the mix were not scored and count for nothing.
        {{-2.0, -2.0, 0.8, 0.5}, 0.3, 2, 0.3},
    };
    for (const Case& c : cases) {
        const NearPeak peak = nearPeak(c.near, c.runnerUp);
        EXPECT_EQ(peak.top, c.top);
        EXPECT_DOUBLE_EQ(peak.runnerUp, c.outside) << c.near[0] << ", runner-up " << c.runnerUp;
    }
}
