// The clash as first defined (support/clash_definition.h), the oracle the real DJ mix benchmark
// holds the beat-clash detector to: two click tracks half a beat apart sound two phases of the
// beat window after window, one click track or two on the same beat sound one.
#include "support/clash_definition.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr uint32_t kRate = 11025;
constexpr double kBpm = 120.0, kSeconds = 90.0;

// A click track, with a second one laid over [from, to) `offsetBeats` later.
std::vector<float> clicksWithSecond(double offsetBeats, double from, double to) {
    const auto frames = static_cast<size_t>(kSeconds * kRate);
    std::vector<float> mono = testaudio::clicks(kBpm, kRate, frames, 1, 0, 0.5).front();
    const auto offset = static_cast<size_t>(offsetBeats * 60.0 / kBpm * kRate);
    const std::vector<float> second =
        testaudio::clicks(kBpm, kRate, frames, 1, offset, 0.5).front();
    for (size_t i = static_cast<size_t>(from * kRate); i < static_cast<size_t>(to * kRate); ++i)
        mono[i] += second[i];
    return mono;
}

} // namespace

TEST(ClashDefinition, TwoPhasesOfTheBeatWindowAfterWindow) {
    struct Case {
        const char* what;
        double offsetBeats, from, to;
        size_t clashes;
    };
    const Case cases[] = {{"half a beat apart for 40 s", 0.5, 24.0, 64.0, 1},
                          {"a third of a beat apart for 40 s", 1.0 / 3.0, 24.0, 64.0, 1},
                          {"half a beat apart for 8 s", 0.5, 30.0, 38.0, 0},
                          {"on the same beat", 0.0, 24.0, 64.0, 0},
                          {"an eighth of a beat apart", 0.125, 24.0, 64.0, 0}};
    for (const Case& c : cases) {
        const auto definition = testaudio::clashDefinition(
            clicksWithSecond(c.offsetBeats, c.from, c.to), kRate, [](double) { return kBpm; });
        ASSERT_EQ(definition.clashes.size(), c.clashes) << c.what;
        if (c.clashes == 0) continue;
        EXPECT_GE(definition.clashes[0].confidence, 0.7) << c.what;
        // Windows of 8 s every 4 s: the run starts within a window of the second track.
        EXPECT_NEAR(definition.clashes[0].start, c.from - 4.0, 4.0) << c.what;
        EXPECT_NEAR(definition.clashes[0].end, c.to, 4.0) << c.what;
        EXPECT_TRUE(definition.clashingWithin(c.from + 8.0, c.from + 12.0)) << c.what;
        EXPECT_FALSE(definition.clashingWithin(0.0, c.from - 12.0)) << c.what;
    }
}

TEST(ClashDefinition, SeparationOfTwoSetsOfWindows) {
    struct Case {
        const char* what;
        std::vector<double> inside, outside;
        double expected;
    };
    const Case cases[] = {{"every inside window higher", {0.5, 0.6}, {0.1, 0.2, 0.3}, 1.0},
                          {"every inside window lower", {0.1}, {0.2, 0.3}, 0.0},
                          {"the same readings", {0.2, 0.3}, {0.2, 0.3}, 0.5},
                          {"half above, half tied", {0.4, 0.2}, {0.2}, 0.75},
                          {"nothing to compare", {}, {0.2}, 0.5}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(testaudio::windowSeparation(c.inside, c.outside), c.expected) << c.what;
}
