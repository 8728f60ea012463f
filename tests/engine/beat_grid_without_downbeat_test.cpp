// The grid without its downbeat is the grid estimateBeatGrid finds, bit for bit, whatever part
// of the audio it covers: the mix check asks for it thousands of times and must find the same.
#include "analysis/beat_grid.h"
#include "support/mix_signals.h"

#include "support/same_bits.h"

#include <gtest/gtest.h>


using namespace quillbarrow;
using testaudio::kMixRate;
using testaudio::sameBits;

TEST(BeatGridWithoutDownbeat, SameGridAsWithTheDownbeat) {
    const PlanarChannels mix{testaudio::plantedMix(testaudio::MixPlan{})};
    const double seconds = static_cast<double>(mix[0].size()) / kMixRate;
    struct Case {
        double from, to, hint, tolerance;
    };
    const Case cases[] = {
        {60.0, 90.0, 124.0, 3.0}, // context read apart on both sides
        {0.0, 10.0, 124.0, 1.0},  // at the start
        {seconds - 8.0, seconds, 126.0, 3.0},
        {0.0, seconds, 124.0, 3.0}, // the whole mix: one pass serves the downbeat too
        {-5.0, 20.0, 120.0, 40.0},  // reaching before the audio, wide search
        {40.0, 70.0, 250.0, 3.0},   // a hint far off
        {8.0, 9.5, 124.0, 3.0},     // too short: nothing
        {20.0, 40.0, 0.0, 3.0},     // no hint: nothing
    };
    for (const auto& c : cases) {
        const auto with = estimateBeatGrid(mix, kMixRate, c.from, c.to, c.hint, c.tolerance, -1.0);
        const auto without =
            estimateBeatGridWithoutDownbeat(mix, kMixRate, c.from, c.to, c.hint, c.tolerance);
        EXPECT_EQ(without.valid, with.valid) << c.from;
        EXPECT_TRUE(sameBits(without.bpm, with.bpm)) << c.from;
        EXPECT_TRUE(sameBits(without.firstBeatSeconds, with.firstBeatSeconds)) << c.from;
        EXPECT_TRUE(sameBits(without.strength, with.strength)) << c.from;
        EXPECT_EQ(without.downbeat, 0) << c.from;
    }
}
