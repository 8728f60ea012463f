#include "model/metrics.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quillbarrow;
using metrics::Metrics;

using testaudio::makeGraph;

namespace {

double fromDb(double db) {
    return std::pow(10.0, db / 20.0);
}

void expectUnmeasured(const Metrics& m) {
    EXPECT_EQ(m.lufsIntegrated, -70.0);
    EXPECT_EQ(m.peakDbfs, -120.0);
    EXPECT_EQ(m.rmsDbfs, -120.0);
    EXPECT_EQ(m.crestFactor, 0.0);
    EXPECT_EQ(m.stereoCorrelation, 0.0);
    EXPECT_EQ(m.clippingCount, 0);
    for (double band : {m.subDbfs, m.bassDbfs, m.lowMidDbfs, m.midDbfs, m.highMidDbfs, m.highDbfs})
        EXPECT_EQ(band, -120.0);
}

} // namespace

TEST(Metrics, NothingToMeasureReadsTheStartValues) {
    expectUnmeasured(metrics::compute(AudioGraph{}));
    expectUnmeasured(metrics::compute(makeGraph(PlanarChannels(2), 44100)));
    expectUnmeasured(metrics::compute(makeGraph(testaudio::silence(44100 * 3), 44100)));
}

// A stereo 1 kHz sine whose peak is L dBFS in each channel reads L LUFS under BS.1770 (the
// K-weighting adds 0.69 dB at 1 kHz, cancelled by the −0.691 offset; two channels add 3.01 dB to
// the per-channel RMS, which lies 3.01 dB below the peak).
TEST(Metrics, StereoSineAtReferenceLevelsReadsItsLevelInLufs) {
    for (double level : {-23.0, -33.0}) {
        for (uint32_t rate : {44100u, 48000u}) {
            SCOPED_TRACE(testing::Message() << level << " dBFS at " << rate << " Hz");
            const auto m = metrics::compute(
                makeGraph(testaudio::sine(1000, fromDb(level), rate, rate * 10), rate));
            EXPECT_NEAR(m.lufsIntegrated, level, 0.1);
            EXPECT_NEAR(m.peakDbfs, level, 0.01);
            EXPECT_NEAR(m.rmsDbfs, level - 3.0103, 0.01);
            EXPECT_NEAR(m.crestFactor, std::sqrt(2.0), 0.001);
            EXPECT_NEAR(m.stereoCorrelation, 1.0, 1e-9);
            EXPECT_EQ(m.clippingCount, 0);
        }
    }
}

TEST(Metrics, FullScaleSineHasPlainRatioCrestFactor) {
    const auto m = metrics::compute(makeGraph(testaudio::sine(997, 1.0, 44100, 44100), 44100));
    EXPECT_NEAR(m.crestFactor, 1.414, 0.001);
    EXPECT_NEAR(m.peakDbfs, 0.0, 0.001);
}

TEST(Metrics, StereoCorrelation) {
    const auto left = testaudio::noise(0.5, 20000, 1, 7)[0];
    const auto other = testaudio::noise(0.5, 20000, 1, 8)[0];
    std::vector<float> inverted(left);
    for (float& s : inverted) s = -s;
    struct Case {
        const char* name;
        PlanarChannels channels;
        double expected, tolerance;
    } cases[] = {
        {"mono", {left}, 0.0, 0.0},
        {"identical", {left, left}, 1.0, 1e-9},
        {"opposite", {left, inverted}, -1.0, 1e-9},
        {"independent", {left, other}, 0.0, 0.05},
        {"silent right", {left, std::vector<float>(left.size(), 0.0f)}, 0.0, 0.0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(metrics::compute(makeGraph(c.channels, 44100)).stereoCorrelation, c.expected,
                    c.tolerance);
    }
}

TEST(Metrics, ClippingCountsMagnitudesFromTheSinglePrecisionThreshold) {
    PlanarChannels square(2, std::vector<float>(1000));
    for (size_t i = 0; i < 1000; ++i) square[0][i] = square[1][i] = (i / 50) % 2 ? -1.0f : 1.0f;
    EXPECT_EQ(metrics::compute(makeGraph(square, 44100)).clippingCount, 2000);

    PlanarChannels edge(1, std::vector<float>(100, 0.5f));
    edge[0][10] = 0.999999f;
    edge[0][20] = -0.999999f;
    edge[0][30] = 0.99999f;
    edge[0][40] = 1.5f;
    const auto m = metrics::compute(makeGraph(edge, 44100));
    EXPECT_EQ(m.clippingCount, 3);
    EXPECT_NEAR(m.peakDbfs, 20.0 * std::log10(1.5), 1e-6);
}

// Ten minutes of a constant-magnitude square wave: its RMS is its amplitude exactly. A running
// single-precision sum of squares over these 53 million samples drifts far off.
TEST(Metrics, LongSignalKeepsItsExactRms) {
    constexpr uint32_t rate = 44100;
    constexpr size_t frames = rate * 600;
    constexpr float amplitude = 0.3f;
    PlanarChannels square(2, std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i)
        square[0][i] = square[1][i] = (i / 100) % 2 ? -amplitude : amplitude;
    const auto m = metrics::compute(makeGraph(std::move(square), rate));
    EXPECT_NEAR(m.rmsDbfs, 20.0 * std::log10(double(amplitude)), 1e-5);
    EXPECT_NEAR(m.crestFactor, 1.0, 1e-6);
    EXPECT_NEAR(m.stereoCorrelation, 1.0, 1e-9);
}

TEST(Metrics, TooShortForBandsAndGating) {
    const auto m = metrics::compute(makeGraph(testaudio::sine(440, 0.5, 44100, 2047), 44100));
    EXPECT_EQ(m.lufsIntegrated, -70.0);
    EXPECT_NEAR(m.peakDbfs, 20.0 * std::log10(0.5), 0.01);
    EXPECT_NEAR(m.rmsDbfs, 20.0 * std::log10(0.5 / std::sqrt(2.0)), 0.05);
    EXPECT_NEAR(m.stereoCorrelation, 1.0, 1e-9);
    for (double band : {m.subDbfs, m.bassDbfs, m.lowMidDbfs, m.midDbfs, m.highMidDbfs, m.highDbfs})
        EXPECT_EQ(band, -120.0);
}

// A sine of amplitude A well inside a band, Hann-windowed in 2048-point frames, puts
// A² · mean(w²) / 4 = A² · 0.09375 into that band (one side of the spectrum, scaled by 2048²).
TEST(Metrics, TwoToneSignalLandsInItsBands) {
    constexpr uint32_t rate = 44100;
    constexpr size_t frames = rate * 4;
    const auto low = testaudio::sine(150, 0.5, rate, frames);
    const auto high = testaudio::sine(3000, 0.25, rate, frames);
    PlanarChannels mix = low;
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < frames; ++i) mix[c][i] += high[c][i];
    const auto m = metrics::compute(makeGraph(mix, rate));
    const double bassExpected = 10.0 * std::log10(0.25 * 0.09375);
    const double highMidExpected = 10.0 * std::log10(0.0625 * 0.09375);
    EXPECT_NEAR(m.bassDbfs, bassExpected, 0.5);
    EXPECT_NEAR(m.highMidDbfs, highMidExpected, 0.5);
    for (double quiet : {m.subDbfs, m.lowMidDbfs, m.midDbfs, m.highDbfs})
        EXPECT_LT(quiet, highMidExpected - 30.0);
}

// The high band stops at 20 kHz (bin 929 at 44.1 kHz) or at half the rate when that is lower.
TEST(Metrics, HighBandTopFollowsTheRate) {
    struct Case {
        uint32_t rate;
        double freq;
        bool inHighBand;
    } cases[] = {{44100, 15000, true}, {44100, 21000, false}, {32000, 15500, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.freq << " Hz at " << c.rate);
        const auto m =
            metrics::compute(makeGraph(testaudio::sine(c.freq, 0.5, c.rate, c.rate), c.rate));
        if (c.inHighBand)
            EXPECT_NEAR(m.highDbfs, 10.0 * std::log10(0.25 * 0.09375), 0.5);
        else
            EXPECT_LT(m.highDbfs, -60.0);
    }
}

// A damaged sample must not turn the readings into numbers no caller can use.
TEST(Metrics, NonFiniteSamplesGiveFiniteReadings) {
    for (float bad : {std::nanf(""), std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(bad);
        auto ch = testaudio::sine(1000, 0.5, 44100, 44100);
        ch[0][3000] = bad;
        const auto m = metrics::compute(makeGraph(ch, 44100));
        for (double v :
             {m.lufsIntegrated, m.peakDbfs, m.rmsDbfs, m.crestFactor, m.stereoCorrelation,
              m.subDbfs, m.bassDbfs, m.lowMidDbfs, m.midDbfs, m.highMidDbfs, m.highDbfs})
            EXPECT_TRUE(std::isfinite(v));
    }
}
