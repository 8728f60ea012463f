/*
 * Checks sample-rate conversion of planar float audio, through owned channels (`resamplePCM`) and
 * through spans (`resampleViews`). `valueOr` unwraps each result, giving an empty one on failure
 * and putting the error text in the string if one is passed. Quality is measured against a
 * computed sine or by the level left over, while the equal-rate, parallel and view cases demand
 * bit-for-bit equality with the input or with another call.
 */
#include "expected_checks.h"
#include "model/resample.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quillbarrow;

namespace {

// Compares with a sine of phase zero at index 0, so a delay added by the converter counts as error
// too. The ends are skipped by `margin`; an input of at most twice that length compares nothing
// and gives 0.
double worstDeviationFromSine(const std::vector<float>& x, double freq, double amplitude,
                              uint32_t rate, size_t margin) {
    const double w = 2.0 * M_PI * freq / rate;
    double worst = 0.0;
    for (size_t i = margin; i + margin < x.size(); ++i)
        worst = std::max(worst, std::abs(x[i] - amplitude * std::sin(w * double(i))));
    return worst;
}

// `x` must be longer than twice `margin`: the divisor is unsigned and would reach zero or wrap.
double rms(const std::vector<float>& x, size_t margin) {
    double sum = 0.0;
    for (size_t i = margin; i + margin < x.size(); ++i) sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(x.size() - 2 * margin));
}

} // namespace

TEST(Resample, ZeroRateOrNoChannelFails) {
    const auto one = testaudio::silence(100, 1);
    // The last case also has equal rates, so the input check must come before the equal-rate copy.
    struct Case {
        PlanarChannels channels;
        uint32_t from, to;
    } cases[] = {{one, 0, 48000}, {one, 44100, 0}, {{}, 44100, 48000}, {{}, 0, 0}};
    for (const auto& c : cases) {
        std::string error;
        EXPECT_TRUE(valueOr(resamplePCM(c.channels, c.from, c.to), &error).empty());
        EXPECT_EQ(error, "resamplePCM: empty input or zero rate");
        EXPECT_TRUE(
            valueOr(resamplePCM(c.channels, c.from, c.to)).empty()); // no place for the text
    }
}

TEST(Resample, EqualRatesCopyTheInput) {
    const auto noise = testaudio::noise(0.8, 1000, 3);
    EXPECT_EQ(valueOr(resamplePCM(noise, 44100, 44100)), noise);
    // Two channels without samples are valid input, unlike no channels at all.
    const PlanarChannels empty(2);
    EXPECT_EQ(valueOr(resamplePCM(empty, 48000, 48000)), empty);
}

TEST(Resample, OutputLengthFollowsTheRateRatio) {
    struct Case {
        uint32_t from, to;
        size_t frames;
    } cases[] = {{44100, 48000, 44100}, {48000, 44100, 48000}, {44100, 22050, 100001},
                 {44100, 96000, 4410},  {44100, 48000, 1},     {44100, 48000, 0},
                 {8000, 44100, 12345}};
    for (const auto& c : cases) {
        const auto in = testaudio::noise(0.5, c.frames, 2);
        std::string error;
        const auto out = valueOr(resamplePCM(in, c.from, c.to), &error);
        ASSERT_EQ(out.size(), 2u) << error;
        // For 100001 frames at 44100 to 22050 this is 50000.5, so lengths 49999 to 50002 pass.
        const double nominal = double(c.to) * double(c.frames) / double(c.from);
        EXPECT_EQ(out[0].size(), out[1].size());
        EXPECT_LE(double(out[0].size()), std::round(nominal) + 64);
        EXPECT_NEAR(double(out[0].size()), nominal, 2.0) << c.from << "->" << c.to;
    }
}

TEST(Resample, ToneSurvivesAndContentAboveTheNewNyquistIsRemoved) {
    const auto tone = testaudio::sine(1000, 0.5, 44100, 44100, 1);
    const auto up = valueOr(resamplePCM(tone, 44100, 48000));
    ASSERT_EQ(up.size(), 1u);
    EXPECT_LT(worstDeviationFromSine(up[0], 1000, 0.5, 48000, 500), 1e-3);

    const auto down = valueOr(resamplePCM(tone, 44100, 22050));
    EXPECT_LT(worstDeviationFromSine(down[0], 1000, 0.5, 22050, 250), 1e-3);

    // 20 kHz cannot exist at 32 kHz: a band-limited converter removes it.
    const auto high = testaudio::sine(20000, 0.5, 48000, 48000, 1);
    // The new Nyquist is 16 kHz; unfiltered, the tone would fold to 12 kHz at an RMS near 0.35.
    const auto folded = valueOr(resamplePCM(high, 48000, 32000));
    EXPECT_LT(rms(folded[0], 500), 1e-3);
}

TEST(Resample, ChannelsConvertedInParallelMatchOneByOne) {
    // Long enough to take the parallel path.
    auto channels = testaudio::noise(0.5, 300000, 3, 11);
    const auto out = valueOr(resamplePCM(channels, 44100, 48000));
    ASSERT_EQ(out.size(), 3u);
    for (size_t c = 0; c < 3; ++c) {
        const auto alone = valueOr(resamplePCM({channels[c]}, 44100, 48000));
        ASSERT_EQ(alone.size(), 1u);
        EXPECT_EQ(out[c], alone[0]) << "channel " << c;
    }
}

TEST(Resample, ViewsOfARangeNeedNoCopy) {
    const auto channels = testaudio::noise(0.5, 20000, 2, 5);
    PlanarChannels range;
    // The spans point into `channels`, which must stay alive and unresized while they are used.
    std::vector<std::span<const float>> views;
    for (const auto& ch : channels) {
        range.emplace_back(ch.begin() + 3000, ch.begin() + 15000);
        views.emplace_back(ch.data() + 3000, 12000);
    }
    EXPECT_EQ(valueOr(resampleViews(views, 44100, 32000)),
              valueOr(resamplePCM(range, 44100, 32000)));

    // A shorter channel reads as silence past its end instead of past its memory.
    const std::vector<std::span<const float>> ragged = {views[0], views[1].first(100)};
    const auto out = valueOr(resampleViews(ragged, 44100, 48000));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].size(), out[1].size());
    // The 100 samples become about 109, so from 1000 on only silence should remain.
    EXPECT_LT(rms({out[1].begin() + 1000, out[1].end()}, 0), 1e-6);
}

TEST(Resample, AnAbsurdRateFailsInsteadOfExhaustingMemory) {
    std::string error;
    // The ratio of 4,000,000 asks for 4e10 samples a channel, about 160 GB of floats.
    EXPECT_TRUE(
        valueOr(resamplePCM(testaudio::noise(0.5, 10000, 2), 1000, 4000000000u), &error).empty());
    EXPECT_EQ(error, "resamplePCM: malloc failed");
}
