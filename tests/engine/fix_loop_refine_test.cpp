// Loop-cut refinement: the removal that joins a loop to its own continuation.
#include "repair/loop_refine.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace quillbarrow;
using repair::refineLoopCut;

namespace {

// Noise of `period` frames repeated until the audio is `frames` long.
PlanarChannels repeatingNoise(size_t period, size_t frames) {
    const PlanarChannels one = testaudio::noise(0.5, period, 2, 43);
    PlanarChannels out(2, std::vector<float>(frames));
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < frames; ++i) out[c][i] = one[c][i % period];
    return out;
}

} // namespace

TEST(LoopRefine, FindsTheExactRepeatLength) {
    // Four repeats of exactly 2 s at 44.1 kHz: one-second windows, ±3 % of six seconds.
    constexpr uint32_t kRate = 44100;
    const PlanarChannels audio = repeatingNoise(2 * kRate, 10 * kRate);
    const auto r = refineLoopCut(audio, kRate, 4, 1.0, 2.0, 0.03);
    EXPECT_EQ(r.removeFrames, 3 * 2 * kRate);
    EXPECT_NEAR(r.correlation, 1.0, 1e-9);
    EXPECT_TRUE(r.exact);
}

TEST(LoopRefine, CorrectsAPeriodThatIsSlightlyOff) {
    // The loop really repeats every 1.0125 s; the detector said 1 s.
    constexpr uint32_t kRate = 8000;
    const PlanarChannels audio = repeatingNoise(8100, 12 * kRate);
    const auto r = refineLoopCut(audio, kRate, 5, 2.0, 1.0, 0.03);
    EXPECT_EQ(r.removeFrames, 4 * 8100);
    EXPECT_GT(r.correlation, 0.99);
    EXPECT_TRUE(r.exact);

    // Silence gives the nominal removal with no confidence.
    const PlanarChannels quiet = testaudio::silence(12 * kRate);
    const auto s = refineLoopCut(quiet, kRate, 5, 2.0, 1.0, 0.03);
    EXPECT_EQ(s.removeFrames, 4 * kRate);
    EXPECT_EQ(s.correlation, 0.0);
    EXPECT_FALSE(s.exact);
}

TEST(LoopRefine, UnusableRequestsGiveTheEmptyRefinement) {
    constexpr uint32_t kRate = 44100;
    const PlanarChannels audio = repeatingNoise(kRate, 8 * kRate);
    constexpr double kHuge = std::numeric_limits<double>::max();
    constexpr int32_t kMaxRepeats = std::numeric_limits<int32_t>::max();
    struct Case {
        int32_t repeats;
        double at, period;
    };
    const Case cases[] = {
        {1, 1.0, 1.0},           {0, 1.0, 1.0},   {-3, 1.0, 1.0},  {4, 1.0, 0.0},
        {4, 1.0, -1.0},          {4, 1.0, 0.09}, // a period under a tenth of a second
        {4, -0.5, 1.0},                          // the window would start before the audio
        {4, 4.0, 1.0},                           // the search would run past the end
        {kMaxRepeats, 1.0, 1.0}, {4, kHuge, 1.0}, {4, 1.0, kHuge}, {4, -kHuge, kHuge},
    };
    for (const auto& c : cases) {
        const auto r = refineLoopCut(audio, kRate, c.repeats, c.at, c.period, 0.03);
        EXPECT_EQ(r.removeFrames, 0) << c.repeats << " " << c.at << " " << c.period;
        EXPECT_EQ(r.correlation, 0.0);
        EXPECT_FALSE(r.exact);
    }
    EXPECT_EQ(refineLoopCut({}, kRate, 4, 1.0, 1.0, 0.03).removeFrames, 0);

    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    for (const auto& [at, period] : {std::pair{kNaN, 1.0}, {1.0, kNaN}, {kInf, 1.0}, {1.0, -kInf}})
        EXPECT_THROW(refineLoopCut(audio, kRate, 4, at, period, 0.03), std::runtime_error);
}
