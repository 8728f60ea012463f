// Gain, width, fades, gain envelopes, loudness normalisation and silence trimming.
#include "expected_checks.h"
#include "support/test_audio.h"
#include "tools_test_support.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tooltest;

namespace {
constexpr uint32_t kRate = 44100;

PlanarChannels constant(size_t frames, float value = 1.0f, int channels = 2) {
    return PlanarChannels(static_cast<size_t>(channels), std::vector<float>(frames, value));
}

// Joins pieces end to end.
PlanarChannels concat(std::initializer_list<PlanarChannels> pieces) {
    PlanarChannels out(pieces.begin()->size());
    for (const auto& p : pieces)
        for (size_t c = 0; c < out.size(); ++c)
            out[c].insert(out[c].end(), p[c].begin(), p[c].end());
    return out;
}
} // namespace

TEST(GainTools, TrimGain) {
    struct Case {
        double db;
        float expected;
    };
    const Case cases[] = {{-6, 0.5011872f}, {0, 1.0f}, {6, 1.9952623f}, {-120, 1e-6f}};
    for (const auto& c : cases) {
        auto audio = makeGraph(constant(100));
        ASSERT_EQ(run(audio, "trim_gain", params({{"db", c.db}})), "");
        EXPECT_FLOAT_EQ(audio.channels[1][50], c.expected) << c.db;
    }
}

// Each gain may be valid alone while the samples cannot take their product: the call that would
// overflow is refused and leaves the audio as it was, so no infinity ever reaches a writer.
TEST(GainTools, GainsThatWouldOverflowAreRefused) {
    auto audio = makeGraph(constant(100, 0.5f));
    ASSERT_EQ(run(audio, "trim_gain", params({{"db", 700}})), "");
    const PlanarChannels once = audio.channels;
    EXPECT_EQ(run(audio, "trim_gain", params({{"db", 700}})),
              "trim_gain: db would overflow the samples");
    EXPECT_EQ(audio.channels, once);
    EXPECT_EQ(run(audio, "apply_eq_cut", params({{"gain", 700}})),
              "apply_eq_cut: gain would overflow the samples");
    EXPECT_EQ(run(audio, "apply_gain_envelope", params({}, {{0, 0}, {50, 700}})),
              "apply_gain_envelope: point gain would overflow the samples");
    EXPECT_EQ(audio.channels, once);
    ASSERT_EQ(run(audio, "trim_gain", params({{"db", -700}})), ""); // cutting never overflows
}

// Whatever a kernel's arithmetic lets through is silenced: a limiter driven far past the float
// range would otherwise leave NaN (∞ × 0) behind.
TEST(GainTools, NoKernelLeavesANonFiniteSample) {
    auto audio = makeGraph(constant(4410, 1e4f));
    ASSERT_EQ(run(audio, "apply_limiter", params({{"input_gain_db", 700}})), "");
    for (const auto& channel : audio.channels)
        for (float x : channel) ASSERT_TRUE(std::isfinite(x));
}

TEST(GainTools, StereoWidth) {
    // L = 0.6, R = 0.2: mid 0.4, side 0.2.
    struct Case {
        double widthPct;
        float left, right;
    };
    const Case cases[] = {
        {0, 0.4f, 0.4f},   {50, 0.5f, 0.3f},  {100, 0.6f, 0.2f},
        {200, 0.8f, 0.0f}, {500, 0.8f, 0.0f}, {-50, 0.4f, 0.4f}, // clamped to 0 … 200 %
    };
    for (const auto& c : cases) {
        auto audio = makeGraph({std::vector<float>(10, 0.6f), std::vector<float>(10, 0.2f)});
        ASSERT_EQ(run(audio, "apply_stereo_width", params({{"width_pct", c.widthPct}})), "");
        EXPECT_NEAR(audio.channels[0][5], c.left, 1e-6f) << c.widthPct;
        EXPECT_NEAR(audio.channels[1][5], c.right, 1e-6f) << c.widthPct;
    }
    const PlanarChannels mono = testaudio::noise(0.5, 1000, 1);
    auto audio = makeGraph(mono);
    ASSERT_EQ(run(audio, "apply_stereo_width", params({{"width_pct", 0}})), "");
    EXPECT_EQ(audio.channels, mono);
}

TEST(GainTools, FadeWeights) {
    // 2 s of 1.0 at 44.1 kHz; the weight read at a frame is the sample's new value.
    const size_t n = 2 * kRate;
    struct Case {
        double direction, curve, durationMs;
        size_t frame;
        float weight;
    };
    const double kAbsent = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {kAbsent, kAbsent, 1000, 0, 0.0f},               // fade in starts silent
        {kAbsent, kAbsent, 1000, kRate / 2, 0.5f},       // raised cosine: half at the midpoint
        {kAbsent, kAbsent, 1000, kRate / 4, 0.1464466f}, // (1 − cos 45°) ÷ 2
        {kAbsent, kAbsent, 1000, kRate, 1.0f},           // after the fade: untouched
        {0, 0, 1000, kRate / 4, 0.25f},                  // linear
        {1, kAbsent, 1000, n - 1, 0.0f},                 // fade out ends silent
        {1, kAbsent, 1000, n - 1 - kRate / 2, 0.5f},
        {1, 5, 1000, n - 1 - kRate / 4, 0.25f}, // any curve but 1 is linear
        {kAbsent, kAbsent, 10000, n / 2, 0.5f}, // longer than the audio: the whole range
        {kAbsent, kAbsent, 0.2, 44, 1.0f},      // at least 1 ms (44 frames) …
        {kAbsent, kAbsent, 0.2, 22, 0.5f},      // … with its midpoint at frame 22
    };
    for (const auto& c : cases) {
        ToolParams p = params({{"duration_ms", c.durationMs}});
        if (!std::isnan(c.direction)) p.values["direction"] = c.direction;
        if (!std::isnan(c.curve)) p.values["curve"] = c.curve;
        auto audio = makeGraph(constant(n));
        ASSERT_EQ(run(audio, "apply_fade", p), "");
        for (const auto& ch : audio.channels)
            EXPECT_NEAR(ch[c.frame], c.weight, 1e-6f)
                << "direction " << c.direction << " curve " << c.curve << " frame " << c.frame;
    }
}

TEST(GainTools, GainEnvelopeInterpolatesInDb) {
    struct Case {
        ProcessRange range;
        size_t frame;
        double expectedDb;
    };
    const Case cases[] = {
        {{}, 0, 0.0},
        {{}, 999, 0.0},
        {{}, 1500, -3.0},
        {{}, 1750, -4.5},
        {{}, 2000, -6.0},
        {{}, 4999, -6.0},
        // Point frames are frames of the whole audio, also within a partial range.
        // (The range starts and ends more than the 220-frame edge blend away from the probes.)
        {{1000, 3000}, 1500, -3.0},
        {{1000, 3000}, 900, 0.0},
        {{1000, 3000}, 2500, -6.0},
        {{1000, 3000}, 3500, 0.0},
    };
    for (const auto& c : cases) {
        auto audio = makeGraph(constant(5000));
        ASSERT_EQ(run(audio, "apply_gain_envelope", params({}, {{1000, 0}, {2000, -6}}), c.range),
                  "");
        EXPECT_NEAR(20 * std::log10(audio.channels[0][c.frame]), c.expectedDb, 1e-4)
            << "frame " << c.frame;
    }
    // Absurd positions clip instead of overflowing.
    auto audio = makeGraph(constant(100));
    ASSERT_EQ(run(audio, "apply_gain_envelope", params({}, {{-1e300, -6}, {1e300, -6}})), "");
    EXPECT_NEAR(audio.channels[0][50], dbToGain(-6), 1e-6);
}

TEST(LoudnessNormalize, GainAloneWhenTheCeilingIsNotReached) {
    struct Case {
        double preLufs, target, amplitude;
        double expectedGainDb; // on a tone quiet enough to escape the limiter
    };
    const Case cases[] = {
        {-30, -14, 0.01, 16.0}, // raised by 16 dB
        {-50, -14, 0.01, 24.0}, // the raise stops at +24 dB
        {-5, -14, 0.5, -9.0},   // lowered
        {0, -40, 0.5, -24.0},   // the cut stops at −24 dB
        {-70, -14, 0.01, 0.0},  // silence reads −70 LUFS: nothing to normalise
        {std::numeric_limits<double>::quiet_NaN(), -14, 0.01, 0.0},
    };
    for (const auto& c : cases) {
        auto audio = makeGraph(testaudio::sine(997, c.amplitude, kRate, 20000));
        ASSERT_EQ(run(audio, "apply_loudness_normalize",
                      params({{"__pre_lufs", c.preLufs}, {"target_lufs", c.target}})),
                  "");
        EXPECT_NEAR(20 * std::log10(maxAbs(audio.channels[0]) / c.amplitude), c.expectedGainDb,
                    1e-3)
            << c.preLufs << " → " << c.target;
    }
    // Below the ceiling the limiter stage is transparent: every frame is the input times the
    // gain, from the first frame on (no 3 ms delay, no fade-in from silence).
    const PlanarChannels quiet = testaudio::sine(997, 0.01, kRate, 5000);
    auto raised = makeGraph(quiet);
    ASSERT_EQ(run(raised, "apply_loudness_normalize", params({{"__pre_lufs", -30}})), "");
    const float gain = static_cast<float>(dbToGain(16));
    for (size_t i = 0; i < quiet[0].size(); ++i)
        ASSERT_EQ(raised.channels[0][i], quiet[0][i] * gain) << i;
}

TEST(TrimSilence, RemovesExactlyTheSilentFrames) {
    const auto loud = [](size_t frames) { return testaudio::noise(0.5, frames, 2, 3); };
    const auto quiet = [](size_t frames) { return testaudio::silence(frames); };
    struct Case {
        std::string name;
        PlanarChannels audio;
        ToolParams p;
        size_t removeFrom, removeTo, removeFrom2, removeTo2; // up to two removed stretches
    };
    const size_t s = kRate;
    const std::vector<Case> cases = {
        {"leading 2 s, scope 0", concat({quiet(2 * s), loud(3 * s), quiet(s)}),
         params({{"scope", 0}}), 0, 2 * s, 0, 0},
        {"min duration 3 s keeps it", concat({quiet(2 * s), loud(3 * s)}),
         params({{"scope", 0}, {"min_duration_ms", 3000}}), 0, 0, 0, 0},
        {"trailing, scope 1", concat({quiet(2 * s), loud(3 * s), quiet(s)}), params({{"scope", 1}}),
         5 * s, 6 * s, 0, 0},
        {"interior, scope 2", concat({quiet(s), loud(2 * s), quiet(s), loud(2 * s), quiet(s)}),
         params({{"scope", 2}}), 3 * s, 4 * s, 0, 0},
        {"all, default scope",
         concat({quiet(s), loud(2 * s), quiet(s), loud(s)}),
         {},
         0,
         s,
         3 * s,
         4 * s},
        // 0.3 s + 1000 frames of trailing silence: the last partial window stays.
        {"partial window stays", concat({loud(3 * s), quiet(13230 + 1000)}),
         params({{"min_duration_ms", 200}}), 3 * s, 3 * s + 13230, 0, 0},
        // A −70 dBFS hum counts as silence at −60, not at −80.
        {"threshold", concat({loud(s), testaudio::sine(50, 0.0003, kRate, s), loud(s)}),
         params({{"threshold_db", -80}}), 0, 0, 0, 0},
        {"shorter than a window", quiet(1000), {}, 0, 0, 0, 0},
        {"silent audio, scope 2 keeps it", quiet(2 * s), params({{"scope", 2}}), 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto audio = makeGraph(c.audio);
        ASSERT_EQ(run(audio, "trim_silence", c.p), "");
        PlanarChannels expected = c.audio;
        for (auto& ch : expected) {
            if (c.removeTo2 > c.removeFrom2)
                ch.erase(ch.begin() + c.removeFrom2, ch.begin() + c.removeTo2);
            if (c.removeTo > c.removeFrom)
                ch.erase(ch.begin() + c.removeFrom, ch.begin() + c.removeTo);
        }
        EXPECT_EQ(audio.frameCount(), expected[0].size());
        EXPECT_EQ(audio.channels, expected);
    }
}

TEST(TrimSilence, RefusesAudioThatIsSilentThroughout) {
    for (size_t frames : {size_t{2 * kRate}, size_t{2 * kRate + 700}}) {
        for (double scope : {0.0, 1.0, 3.0}) {
            const PlanarChannels original = testaudio::noise(1e-5, frames); // −100 dBFS
            auto audio = makeGraph(original);
            std::string error;
            EXPECT_FALSE(succeeded(quillbarrow::tools::applyTool(
                                       audio, "trim_silence", params({{"scope", scope}}), {}, {}),
                                   &error));
            EXPECT_EQ(error, "trim_silence: the audio is silent throughout");
            EXPECT_EQ(audio.channels, original);
        }
    }
}

TEST(TrimSilence, IgnoresTheRangeAndReportsProgress) {
    auto audio = makeGraph(concat({testaudio::silence(kRate), testaudio::noise(0.5, 4 * kRate)}));
    std::vector<double> seen;
    ASSERT_EQ(run(audio, "trim_silence", {}, {3 * kRate, 4 * kRate},
                  [&](double f) { seen.push_back(f); }),
              "");
    EXPECT_EQ(audio.frameCount(), 4u * kRate);
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), 0.0);
    EXPECT_EQ(seen.back(), 1.0);
    EXPECT_LE(seen[seen.size() - 2], 0.95);
}
