// Onset envelopes read as if the timing jumps found had not happened.
#include "scan/clash/clash_jumps_undone.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quillbarrow::scan;

namespace {

constexpr double kU = 0.01;

Finding jump(double start, double end, double ms) {
    return Finding{kTimingJump, start, end, 0.9, "jump", ms};
}

} // namespace

TEST(ClashJumpsUndone, ValuesAfterAJumpAreTakenBackByItsStep) {
    // Hits every 0.5 s from 10 s (value 1000 on), the envelope starting at the audio's 9 s.
    const size_t origin = 900;
    std::vector<float> heard(400, 0.0f);
    for (size_t k = 100; k < heard.size(); k += 50) heard[k] = 1.0f;
    struct Case {
        const char* what;
        std::vector<Finding> jumps;
        std::vector<size_t> hits; // where the hits are after undoing
    };
    // A jump of -100 ms over [10.6, 11.0): the hits from 11 s on landed 100 ms early and are
    // put back later, a late one the other way, two add up; hits within a jump's window are
    // cleared and those before it stay.
    const Case cases[] = {
        {"no jump", {}, {100, 150, 200, 250, 300, 350}},
        {"beats 100 ms early after 11 s",
         {jump(10.6, 11.0, -100.0)},
         {100, 150, 210, 260, 310, 360}},
        {"beats 100 ms late after 11 s", {jump(10.6, 11.0, 100.0)}, {100, 150, 240, 290, 340}},
        {"two jumps",
         {jump(10.6, 11.0, -100.0), jump(11.6, 12.0, -50.0)},
         {100, 150, 210, 315, 365}},
    };
    for (const Case& c : cases) {
        std::vector<float> values = heard;
        undoTimingJumps(values, origin, kU, c.jumps);
        std::vector<size_t> hits;
        for (size_t k = 0; k < values.size(); ++k)
            if (values[k] > 0.0f) hits.push_back(k);
        EXPECT_EQ(hits, c.hits) << c.what;
    }
}

TEST(ClashJumpsUndone, OnlyTimingJumpsMeetingTheReachAreTaken) {
    Finding dip = jump(20.0, 24.0, -80.0);
    dip.kind = kPitchDip;
    const Findings findings{jump(10.0, 14.0, -100.0), dip, jump(40.0, 44.0, 60.0),
                            jump(30.0, 34.0, 60.0)};
    const auto jumps = timingJumpsMeeting(findings, 3, 13.0, 41.0);
    ASSERT_EQ(jumps.size(), 2u) << "the last finding is past the count";
    EXPECT_DOUBLE_EQ(jumps[0].start, 10.0);
    EXPECT_DOUBLE_EQ(jumps[1].start, 40.0);
    EXPECT_TRUE(timingJumpsMeeting(findings, 3, 15.0, 19.0).empty());
    std::vector<float> values{1.0f, 2.0f};
    undoTimingJumps(values, 0, 0.0, {jump(0.0, 0.005, 10.0)});
    EXPECT_EQ(values, (std::vector<float>{1.0f, 2.0f})) << "no spacing to read by";
}

TEST(ClashJumpsUndone, OnlyJumpsOfAQuarterBeatMoveTheGrid) {
    // 120 BPM over the first 30 s (a quarter beat is 125 ms), no tempo read after.
    const std::vector<double> tempos{120.0, 0.0};
    const Findings findings{jump(10.0, 14.0, 40.0), jump(12.0, 16.0, 150.0),
                            jump(14.0, 18.0, -130.0), jump(40.0, 44.0, 20.0)};
    std::vector<double> starts;
    for (const Finding& f : gridMovingJumpsMeeting(findings, findings.size(), 0.0, 60.0, tempos))
        starts.push_back(f.start);
    EXPECT_EQ(starts, (std::vector<double>{12.0, 14.0, 40.0}))
        << "40 ms at 120 BPM moves no grid; a jump where no tempo was read is kept";
}
