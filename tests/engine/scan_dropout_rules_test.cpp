// The rules the levels stage judges a dropout by, each on a small level curve of 10-ms frames.
#include "scan/dropout/dropout_rules.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quillbarrow::scan;

namespace {

constexpr double kFrame = 0.01;

DropRun run(uint64_t start, uint64_t end, float depth, float floor = -60.0f) {
    return DropRun{start, end, depth, floor, false};
}

} // namespace

TEST(DropoutRules, SizeIsDepthAndLengthWithinTheirBounds) {
    const Options options; // 18 dB, 40 ms … 0.8 s
    struct Case {
        uint64_t frames;
        float depth;
        bool sized;
    };
    const Case cases[] = {
        {10, 24.0f, true},  {5, 18.0f, true},  // deep enough, long enough
        {10, 17.5f, false},                    // too shallow
        {3, 30.0f, false},                     // shorter than a dropout
        {79, 30.0f, true},  {82, 30.0f, false} // the longest dropout, and past it
    };
    for (const Case& c : cases)
        EXPECT_EQ(hasDropoutSize(run(100, 100 + c.frames, c.depth), options, kFrame), c.sized)
            << c.frames << " frames, " << c.depth << " dB";
}

TEST(DropoutRules, MusicMustPlayOnBothSidesOfTheRun) {
    const std::vector<float> near(200, -20.0f);
    std::vector<float> level(200, -20.0f);
    for (size_t i = 100; i < 110; ++i) level[i] = -70.0f;
    EXPECT_TRUE(musicEitherSide(level, near, run(100, 110, 50.0f), {}, kFrame));

    // The level comes back only a third of a second later.
    std::vector<float> late = level;
    for (size_t i = 110; i < 145; ++i) late[i] = -40.0f;
    EXPECT_FALSE(musicEitherSide(late, near, run(100, 110, 50.0f), {}, kFrame));
    // Out of a fade: quiet over the half second before the run.
    std::vector<float> fade = level;
    for (size_t i = 40; i < 100; ++i) fade[i] = -40.0f;
    EXPECT_FALSE(musicEitherSide(fade, near, run(100, 110, 50.0f), {}, kFrame));
    // Too near either end of the audio to tell.
    EXPECT_FALSE(musicEitherSide(level, near, run(20, 30, 50.0f), {}, kFrame));
    EXPECT_FALSE(musicEitherSide(level, near, run(185, 190, 50.0f), {}, kFrame));
}

TEST(DropoutRules, ARhythmOfCutsIsAGateUnlessAMuteStandsNearlyAlone) {
    const Options options; // silence at −45 dBFS
    struct Case {
        float floor;
        size_t neighbours, longNeighbours;
        bool gate;
    };
    const Case cases[] = {
        {-30.0f, 0, 0, false}, {-30.0f, 1, 1, false}, // one cut beside it is no rhythm
        {-30.0f, 2, 0, true},                         // a rhythm of cuts above the silence
        {-90.0f, 5, 3, false},                        // a mute with few long neighbours
        {-90.0f, 5, 4, true},                         // a mute among many
    };
    for (const Case& c : cases)
        EXPECT_EQ(oneOfAGate(run(0, 10, 30.0f, c.floor), options, c.neighbours, c.longNeighbours),
                  c.gate)
            << c.floor << " dB floor, " << c.neighbours << "/" << c.longNeighbours;
}

TEST(DropoutRules, ASilenceOrTheSongsQuietExplainsTheRun) {
    Findings silences{{kSilence, 10.0, 12.0, 0.9, {}}, {kDropout, 20.0, 20.2, 0.9, {}}};
    EXPECT_TRUE(atSilenceEdge(silences, 12.1, 12.3));  // within the margin of its end
    EXPECT_FALSE(atSilenceEdge(silences, 12.5, 12.7)); // clear of it
    EXPECT_FALSE(atSilenceEdge(silences, 20.0, 20.1)); // only silences count

    const std::vector<FrameSpan> quiet{{100, 200}};
    EXPECT_TRUE(withinQuietOfTheSong(quiet, run(120, 201, 30.0f)));
    EXPECT_FALSE(withinQuietOfTheSong(quiet, run(90, 150, 30.0f)));
}
