// Touches read only here and there in busy music: readings at one depth gathered into bends.
#include "scan/pitch_dip/pitch_scattered.h"
#include "support/shift_track_readings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quillbarrow::scan;

namespace {

constexpr size_t kFrames = 100;
// Margin at the track's ends in which nothing may gather. Except for the case at frames 5 to 7,
// which tests it, the readings here lie from frame 35 to 65, at least this far from both ends of
// the 100 frames, so the margin cannot be what empties their result.
constexpr size_t kEdge = 30;
// Longest touch in frames. The brake tests pass their own limits, 40 and 20, because a brake may
// last longer.
constexpr size_t kMaxFrames = 14;

using Reading = testaudio::ShiftReading;

// A track that matches nothing (every frame unmatched on both sides) but for the given readings.
ShiftTrack trackWith(const std::vector<Reading>& readings) {
    return testaudio::shiftTrackWith(kFrames, readings);
}

} // namespace

TEST(PitchScattered, ReadingsAtOneDepthFormOneBend) {
    // A touch 110 cents down read on alternating sides, with unmatched frames between, and a
    // reading of the other side at pitch in the middle of it.
    const auto bends = scatteredBends(trackWith({{50, false, -108, 0.64, -0.06},
                                                 {52, true, -111, 0.71, -0.17},
                                                 {53, true, -113, 0.53, -0.16},
                                                 {53, false, 2, 0.55, 0.55},
                                                 {56, false, -109, 0.60, -0.05}}),
                                      kEdge, kMaxFrames);
    // One bend, not two: neither the unread frames 54 and 55 nor the at-pitch reading in frame 53
    // splits it.
    ASSERT_EQ(bends.size(), 1u);
    EXPECT_EQ(bends[0].start, 50u);
    // The end is one past the last reading: frame 56 gives 57.
    EXPECT_EQ(bends[0].end, 57u);
    // The peak is the deepest reading's size without its sign, here 113 from frame 53, not the
    // mean of the four.
    EXPECT_DOUBLE_EQ(bends[0].peak, 113.0);
    EXPECT_EQ(bends[0].sign, -1.0);

    // Three readings are enough, also for a rise, and the skipped frame 42 does not part them.
    const auto rise = scatteredBends(
        trackWith({{40, false, 75, 0.6, 0.1}, {41, false, 72, 0.6, 0.1}, {43, true, 70, 0.6, 0.1}}),
        kEdge, kMaxFrames);
    ASSERT_EQ(rise.size(), 1u);
    EXPECT_EQ(rise[0].sign, 1.0);
}

TEST(PitchScattered, WhatDoesNotGather) {
    struct Case {
        const char* what;
        std::vector<Reading> readings;
    };
    // Near misses, with passing values above to compare. A match of 0.53 gathers there, 0.45 does
    // not here; frames 53 and 56 join there, while gaps of five frames here do not, though 40 to
    // 50 spans only 11 frames. The run from 40 to 55 spans 16 frames against a limit of 14, and
    // must be dropped whole: its first four readings span only 10 and would fit if it were
    // trimmed.
    const Case cases[] = {
        {"two readings", {{50, false, -90, 0.6, 0.0}, {51, true, -90, 0.6, 0.0}}},
        {"whole tones: the bass stepping",
         {{50, false, -200, 0.8, 0.0}, {51, false, -205, 0.8, 0.0}, {52, true, -197, 0.8, 0.0}}},
        {"as good at pitch: one part of the music moved",
         {{50, false, -90, 0.6, 0.45}, {51, false, -90, 0.6, 0.45}, {52, true, -90, 0.6, 0.45}}},
        {"poorly matched",
         {{50, false, -90, 0.45, 0.0}, {51, false, -90, 0.45, 0.0}, {52, true, -90, 0.45, 0.0}}},
        {"too shallow",
         {{50, false, -30, 0.6, 0.0}, {51, false, -30, 0.6, 0.0}, {52, true, -30, 0.6, 0.0}}},
        {"beyond a touch's depth",
         {{50, false, -300, 0.6, 0.0}, {51, false, -300, 0.6, 0.0}, {52, true, -300, 0.6, 0.0}}},
        {"depths apart",
         {{50, false, -60, 0.6, 0.0}, {51, false, -110, 0.6, 0.0}, {52, true, -160, 0.6, 0.0}}},
        {"both sides of a frame disagree",
         {{50, false, -60, 0.6, 0.0},
          {50, true, -110, 0.6, 0.0},
          {51, false, -60, 0.6, 0.0},
          {51, true, -110, 0.6, 0.0},
          {52, false, -60, 0.6, 0.0},
          {52, true, -110, 0.6, 0.0}}},
        {"too far apart",
         {{40, false, -90, 0.6, 0.0}, {45, false, -90, 0.6, 0.0}, {50, true, -90, 0.6, 0.0}}},
        {"longer than a touch",
         {{40, false, -90, 0.6, 0.0},
          {43, false, -90, 0.6, 0.0},
          {46, true, -90, 0.6, 0.0},
          {49, true, -90, 0.6, 0.0},
          {52, true, -90, 0.6, 0.0},
          {55, true, -90, 0.6, 0.0}}},
        {"at the edge",
         {{5, false, -90, 0.6, 0.0}, {6, false, -90, 0.6, 0.0}, {7, true, -90, 0.6, 0.0}}},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(scatteredBends(trackWith(c.readings), kEdge, kMaxFrames).empty()) << c.what;
}

TEST(PitchScattered, ShortOrUnevenTracksGiveNothing) {
    EXPECT_TRUE(scatteredBends(ShiftTrack{}, kEdge, kMaxFrames).empty());
    ShiftTrack uneven = trackWith(
        {{50, false, -90, 0.6, 0.0}, {51, false, -90, 0.6, 0.0}, {52, false, -90, 0.6, 0.0}});
    // One array now ends at frame 9 while the readings sit at 50 to 52, so the lengths must be
    // compared before any frame is indexed.
    uneven.atPitchAfter.resize(10);
    EXPECT_TRUE(scatteredBends(uneven, kEdge, kMaxFrames).empty());
}

TEST(PitchScattered, BrakeReadingsGatherAtTheSearchLimit) {
    // A brake in busy music: falls at the search's limit on both sides, up to ten frames apart.
    const auto brakes = scatteredBrakes(trackWith({{45, false, -294, 0.53, -0.03},
                                                   {45, true, -300, 0.58, 0.06},
                                                   {54, true, -300, 0.68, 0.10},
                                                   {55, true, -300, 0.66, 0.14},
                                                   {57, true, -300, 0.52, 0.0}}),
                                        kEdge, 40);
    // The nine frames between 45 and 54 would part a touch, but not a brake.
    ASSERT_EQ(brakes.size(), 1u);
    EXPECT_EQ(brakes[0].start, 45u);
    EXPECT_EQ(brakes[0].end, 58u);
    // Depths of 294 and 300 cents gather together, and the deeper one is the peak.
    EXPECT_DOUBLE_EQ(brakes[0].peak, 300.0);
    EXPECT_EQ(brakes[0].sign, -1.0);
}

TEST(PitchScattered, WhatIsNoBrake) {
    struct Case {
        const char* what;
        std::vector<Reading> readings;
    };
    // A reading that suits a brake in depth and match, so the cases built from it differ only in
    // number and spacing of frames.
    const auto fall = [](size_t frame, bool after) {
        return Reading{frame, after, -300, 0.6, 0.0};
    };
    // Four readings over half a second, alternating sides.
    const auto spread = [](double cents, double atPitch) {
        return std::vector<Reading>{{50, false, cents, 0.6, atPitch},
                                    {53, true, cents, 0.6, atPitch},
                                    {56, false, cents, 0.6, atPitch},
                                    {59, true, cents, 0.6, atPitch}};
    };
    // The limit below is 20 frames. The pairs at 40 and 53 span 15, so only the 12-frame gap parts
    // them; the run from 35 to 65 has gaps of 10 but spans 31. Frames 50 to 56 hold four readings,
    // yet cover only 7 frames, where the brake above covers 13.
    const Case cases[] = {
        {"three frames", {fall(50, false), fall(51, true), fall(53, false)}},
        {"under half a second", {fall(50, false), fall(51, true), fall(53, false), fall(56, true)}},
        {"rises", spread(300, 0.0)},
        {"a touch's depth", spread(-250, 0.0)},
        {"as good at pitch", spread(-300, 0.5)},
        {"too far apart", {fall(40, false), fall(41, true), fall(53, false), fall(54, true)}},
        {"longer than a brake", {fall(35, false), fall(45, true), fall(55, false), fall(65, true)}},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(scatteredBrakes(trackWith(c.readings), kEdge, 20).empty()) << c.what;
    EXPECT_TRUE(scatteredBrakes(ShiftTrack{}, kEdge, 40).empty());
}
