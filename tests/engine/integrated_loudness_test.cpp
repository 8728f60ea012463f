#include "model/integrated_loudness.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace quillbarrow;

namespace {

double libebur128Loudness(const PlanarChannels& channels, uint32_t rate) {
    ebur128_state* state =
        ebur128_init(static_cast<unsigned>(channels.size()), rate, EBUR128_MODE_I);
    const size_t frames = channels.front().size();
    std::vector<float> interleaved(frames * channels.size());
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < channels.size(); ++c)
            interleaved[i * channels.size() + c] = channels[c][i];
    ebur128_add_frames_float(state, interleaved.data(), frames);
    double lufs = -70.0;
    ebur128_loudness_global(state, &lufs);
    ebur128_destroy(&state);
    return std::isfinite(lufs) ? lufs : -70.0;
}

// Noise moving between a whisper, a loud and a moderate level every two seconds (so both gates
// drop blocks), over a low tone; each channel a little louder than the one before.
PlanarChannels gatedNoise(uint32_t rate, size_t channels, double seconds) {
    std::mt19937 rng(7);
    std::normal_distribution<float> normal;
    const size_t frames = static_cast<size_t>(seconds * rate);
    PlanarChannels out(channels, Channel(frames));
    constexpr double kLevels[] = {0.001, 0.3, 0.05};
    for (size_t c = 0; c < channels; ++c)
        for (size_t i = 0; i < frames; ++i)
            out[c][i] =
                static_cast<float>(kLevels[i / (2 * rate) % 3] * normal(rng) * (1 + 0.3 * c) +
                                   0.2 * std::sin(0.01 * i * (c + 1)));
    return out;
}

} // namespace

// The same reading as libebur128 for every rate, channel layout (its default weights: LFE
// unused, surrounds at 1.41) and length from below one block to past many stretches, and the same
// to the last bit whatever the number of threads.
TEST(IntegratedLoudness, MatchesLibebur128AndIgnoresTheThreadCount) {
    struct Case {
        uint32_t rate;
        size_t channels;
        double seconds;
    };
    std::vector<Case> cases = {{44100, 2, 60.0}, {96000, 6, 28.0}}; // several filter stretches
    for (uint32_t rate : {8000u, 44100u, 96000u})
        for (size_t channels : {1, 2, 4, 5, 6, 7})
            for (double seconds : {0.35, 0.45, 4.5}) cases.push_back({rate, channels, seconds});
    for (const auto& [rate, channels, seconds] : cases) {
        const PlanarChannels audio = gatedNoise(rate, channels, seconds);
        const double one = metrics::integratedLoudness(audio, rate, 1);
        EXPECT_NEAR(one, libebur128Loudness(audio, rate), 1e-9)
            << rate << " Hz, " << channels << " channels, " << seconds << " s";
        EXPECT_EQ(metrics::integratedLoudness(audio, rate, 3), one);
        EXPECT_EQ(metrics::integratedLoudness(audio, rate, 8), one);
    }
}

TEST(IntegratedLoudness, UnmeasurableAudioReadsMinus70) {
    const PlanarChannels silence(2, Channel(48000 * 3, 0.0f));
    EXPECT_EQ(metrics::integratedLoudness(silence, 48000, 4), -70.0);
    EXPECT_EQ(metrics::integratedLoudness({}, 48000, 4), -70.0);
    EXPECT_EQ(metrics::integratedLoudness(gatedNoise(48000, 2, 1.0), 0, 4), -70.0);
}
