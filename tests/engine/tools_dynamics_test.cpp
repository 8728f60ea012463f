// Compressor, limiter (peak and soft), exciter and the fast elementary functions they use.
#include "model/true_peak.h"
#include "support/test_audio.h"
#include "tools/fast_math.h"
#include "tools_test_support.h"

#include <gtest/gtest.h>

#include <limits>

#include <numbers>

using namespace tooltest;
using namespace quillbarrow::tools;

namespace {
constexpr uint32_t kRate = 44100;

double db(double linear) {
    return 20.0 * std::log10(linear);
}
} // namespace

TEST(FastMath, StaysWithinItsStatedErrorBounds) {
    double tanhErr = 0.0, expErr = 0.0, logErr = 0.0;
    for (int i = -2000000; i <= 2000000; ++i) {
        const float x = static_cast<float>(i) * 1e-5f; // [-20, 20]
        tanhErr = std::max(tanhErr, std::fabs(fastTanh(x) - std::tanh(static_cast<double>(x))));
        EXPECT_LE(std::fabs(fastTanh(x)), 1.0f);
        const float e = static_cast<float>(i) * 6.3e-5f; // [-126, 126]
        const double exact = std::exp2(static_cast<double>(e));
        expErr = std::max(expErr, std::fabs(fastExp2(e) - exact) / exact);
    }
    for (float x = 1e-30f; x < 1e30f; x *= 1.0001f) {
        const double exact = std::log2(static_cast<double>(x));
        logErr = std::max(logErr, std::fabs(fastLog2(x) - exact) / std::max(1.0, std::fabs(exact)));
    }
    EXPECT_LT(tanhErr, 3e-7);
    EXPECT_LT(expErr, 3e-7);
    EXPECT_LT(logErr, 3e-7);
    EXPECT_EQ(fastTanh(50.0f), 1.0f);
    EXPECT_EQ(fastTanh(-1e30f), -1.0f);
}

// Every float is a defined input (the sanitizer build fails on an undefined conversion): NaN
// stays NaN through tanh, infinities saturate, and exp2 of NaN is its lower bound.
TEST(FastMath, NonFiniteInputsAreDefined) {
    using namespace quillbarrow::tools;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(std::isnan(fastTanh(nan)));
    EXPECT_EQ(fastTanh(inf), 1.0f);
    EXPECT_EQ(fastTanh(-inf), -1.0f);
    EXPECT_EQ(fastExp2(nan), fastExp2(-126.0f));
    EXPECT_EQ(fastExp2(inf), fastExp2(126.0f));
    const FloatBatch lanes = fastTanh(FloatBatch{nan, inf, -inf, 0.5f});
    EXPECT_TRUE(std::isnan(lanes[0]));
    EXPECT_EQ(lanes[1], 1.0f);
    EXPECT_EQ(lanes[2], -1.0f);
    EXPECT_EQ(lanes[3], fastTanh(0.5f));
}

TEST(Compressor, GainReductionOfASteadyLevel) {
    // A constant level after the envelope has settled: the static curve in dB.
    struct Case {
        double level, threshold, ratio, expectedGainDb;
    };
    const Case cases[] = {
        {0.5, -18, 3, -(db(0.5) + 18) * (2.0 / 3.0)}, // ≈ −7.99 dB: output near 0.199
        {0.5, -20, 4, -(db(0.5) + 20) * 0.75},
        {0.5, -18, 1, 0.0},                        // ratio 1 changes nothing
        {0.5, -18, 0.5, 0.0},                      // below 1 acts as 1
        {0.05, -18, 3, 0.0},                       // −26 dB: below the knee
        {0.5, db(0.5), 3, (1.0 / 3 - 1) / 12 * 9}, // at the threshold: −0.5 dB in the knee
    };
    for (const auto& c : cases) {
        auto audio =
            makeGraph(PlanarChannels(2, std::vector<float>(kRate, static_cast<float>(c.level))));
        ASSERT_EQ(run(audio, "apply_compressor",
                      params({{"threshold", c.threshold}, {"ratio", c.ratio}})),
                  "");
        const double gainDb = db(audio.channels[1].back() / c.level);
        EXPECT_NEAR(gainDb, c.expectedGainDb, 0.01)
            << c.level << " at " << c.threshold << " dB, ratio " << c.ratio;
    }
    auto audio = makeGraph({std::vector<float>(kRate, 0.5f)});
    ASSERT_EQ(run(audio, "apply_compressor"), "");
    EXPECT_NEAR(audio.channels[0].back(), 0.199, 0.001);
}

TEST(Compressor, AttackAndReleaseShapeTheGain) {
    // Quiet, loud, quiet: reduction builds within the attack and fades within the release.
    std::vector<float> x(kRate, 0.01f);
    for (size_t i = kRate / 4; i < kRate / 2; ++i) x[i] = 0.8f;
    auto audio = makeGraph({x});
    ASSERT_EQ(run(audio, "apply_compressor", params({{"attack", 5}, {"release", 50}})), "");
    const auto& y = audio.channels[0];
    EXPECT_GT(y[kRate / 4], 0.7f);       // the first loud sample passes nearly whole
    EXPECT_LT(y[kRate / 2 - 1], 0.35f);  // settled reduction
    EXPECT_LT(y[kRate / 2 + 10], 0.01f); // just after: still held down
    EXPECT_NEAR(y.back(), 0.01f, 1e-6f); // long after: the envelope fell below the gate
}

TEST(PeakLimiter, OutputIsAlignedAndStartsAtUnity) {
    // Below the ceiling the limiter must be transparent: same samples, same positions.
    const PlanarChannels quiet = testaudio::sine(440, 0.25, kRate, 20000);
    auto audio = makeGraph(quiet);
    ASSERT_EQ(run(audio, "apply_limiter"), "");
    EXPECT_EQ(audio.channels, quiet);

    // A lone click is held at the ceiling, true peak included, at its own frame, not 3 ms later.
    std::vector<float> click(5000, 0.0f);
    click[500] = 1.0f;
    click[501] = -0.5f;
    auto clicked = makeGraph({click});
    ASSERT_EQ(run(clicked, "apply_limiter", params({{"ceiling", -6}})), "");
    const auto& y = clicked.channels[0];
    const double held = quillbarrow::metrics::truePeak(clicked.channels, kRate, 1);
    EXPECT_LE(held, dbToGain(-6) * (1 + 1e-4));
    EXPECT_GT(held, dbToGain(-6.2));
    EXPECT_GT(y[500], 0.0f);
    EXPECT_LT(y[501], 0.0f);
    EXPECT_EQ(maxAbs(y, 0, 500), 0.0f);
    EXPECT_EQ(maxAbs(y, 502), 0.0f);
}

TEST(PeakLimiter, HoldsPeaksAtTheCeiling) {
    struct Case {
        double amplitude, ceilingDb, inputGainDb;
    };
    const Case cases[] = {{1.0, -0.3, 0}, {1.0, -6, 0}, {0.5, -1, 12}, {0.9, -20, 0}};
    for (const auto& c : cases) {
        PlanarChannels in = testaudio::noise(c.amplitude, 100000);
        auto audio = makeGraph(in);
        ASSERT_EQ(run(audio, "apply_limiter",
                      params({{"ceiling", c.ceilingDb}, {"input_gain_db", c.inputGainDb}})),
                  "");
        const float ceiling = static_cast<float>(dbToGain(c.ceilingDb));
        for (size_t ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(audio.channels[ch].size(), in[ch].size());
            EXPECT_LE(quillbarrow::metrics::truePeak({audio.channels[ch]}, kRate, 1),
                      ceiling * (1.0f + 1e-4f))
                << c.ceilingDb;
            // Every sample keeps its sign and is only ever scaled down from its driven value.
            const float gin = static_cast<float>(dbToGain(c.inputGainDb));
            for (size_t i = 0; i < in[ch].size(); i += 7) {
                const float driven = in[ch][i] * gin;
                ASSERT_LE(std::fabs(audio.channels[ch][i]), std::fabs(driven) + 1e-7f) << i;
                ASSERT_GE(audio.channels[ch][i] * driven, 0.0f) << i;
            }
        }
    }
}

TEST(SoftLimiter, SaturatesUnderTheCeiling) {
    struct Case {
        float amplitude;
        double ceilingDb;
        float expectedPeak, tolerance;
    };
    const float c6 = static_cast<float>(dbToGain(-6));
    const Case cases[] = {
        {1.0f, -6, c6 * std::tanh(1.0f / c6), 1e-5f}, // full scale: just below 0.5
        {0.01f, -6, 0.01f, 2e-5f},                    // quiet: nearly linear
        {100.0f, -1, static_cast<float>(dbToGain(-1)), 1e-6f},
    };
    for (const auto& c : cases) {
        std::vector<float> x(4000);
        for (size_t i = 0; i < x.size(); ++i) x[i] = (i % 2 ? -1.0f : 1.0f) * c.amplitude;
        auto audio = makeGraph({x});
        ASSERT_EQ(run(audio, "apply_limiter", params({{"mode", 1.7}, {"ceiling", c.ceilingDb}})),
                  "");
        EXPECT_NEAR(maxAbs(audio.channels[0]), c.expectedPeak, c.tolerance) << c.amplitude;
        EXPECT_LE(maxAbs(audio.channels[0]), static_cast<float>(dbToGain(c.ceilingDb)));
    }
}

TEST(Exciter, AddsSaturatedHighsOnly) {
    const PlanarChannels low = testaudio::sine(100, 0.5, kRate, 20000);
    const PlanarChannels high = testaudio::sine(8000, 0.2, kRate, 20000);
    auto a = makeGraph(low);
    ASSERT_EQ(run(a, "apply_exciter", params({{"drive", 0}})), "");
    EXPECT_EQ(a.channels, low); // drive 0 adds nothing
    auto b = makeGraph(low);
    ASSERT_EQ(run(b, "apply_exciter"), "");
    EXPECT_NEAR(rmsDb(b.channels[0], 4000, 20000), rmsDb(low[0], 4000, 20000), 0.1);
    auto h = makeGraph(high);
    ASSERT_EQ(run(h, "apply_exciter", params({{"drive", 1}})), "");
    // An octave above the split the high band passes nearly whole, is driven to tanh(3·0.2)
    // ≈ 0.54 and added: the tone grows by several dB but stays bounded by 0.2 + 1.
    EXPECT_GT(rmsDb(h.channels[0], 4000, 20000), rmsDb(high[0], 4000, 20000) + 6.0);
    EXPECT_LT(maxAbs(h.channels[0]), 0.2f + std::tanh(0.6f) + 0.01f);

    // A split below 500 Hz is raised to 500 Hz.
    auto x = makeGraph(testaudio::noise(0.3, 10000)), y = makeGraph(testaudio::noise(0.3, 10000));
    ASSERT_EQ(run(x, "apply_exciter", params({{"split_freq", 200}})), "");
    ASSERT_EQ(run(y, "apply_exciter", params({{"split_freq", 500}})), "");
    EXPECT_EQ(x.channels, y.channels);
}

TEST(DynamicsTools, ResultDoesNotDependOnTheThreadSplit) {
    // Long enough for channels to run on their own threads; each channel must come out as it
    // does when processed alone.
    const PlanarChannels stereo = testaudio::noise(0.9, 150000, 2, 7);
    // (Not the loudness tool: its gain is one for all channels, found on their joint loudness.)
    for (const char* id :
         {"apply_compressor", "apply_limiter", "apply_exciter", "apply_high_pass"}) {
        const ToolParams p = params({{"__pre_lufs", -20}});
        auto both = makeGraph(stereo);
        ASSERT_EQ(run(both, id, p), "");
        for (size_t ch = 0; ch < 2; ++ch) {
            auto alone = makeGraph({stereo[ch]});
            ASSERT_EQ(run(alone, id, p), "");
            EXPECT_EQ(alone.channels[0], both.channels[ch]) << id << " channel " << ch;
        }
    }
}

namespace {

// The compressor and the exciter written out plainly in double precision with the library's
// log, pow and tanh: the engine's fast paths, blocks and threads must agree with them.
std::vector<float> referenceCompressor(std::vector<float> x, double t, double r, double attackMs,
                                       double releaseMs) {
    const double ca = std::exp(-1.0 / (attackMs * 0.001 * kRate));
    const double cr = std::exp(-1.0 / (releaseMs * 0.001 * kRate));
    const double gate = std::pow(10.0, (t - 3) / 20), slope = 1 - 1 / r, k = (1 / r - 1) / 12;
    double e = 0;
    for (auto& s : x) {
        const double a = std::fabs(s);
        const double c = a > e ? ca : cr;
        e = c * e + (1 - c) * a;
        if (e < gate) continue;
        const double level = 20 * std::log10(e);
        const double g = level < t - 3   ? 0.0
                         : level > t + 3 ? -(level - t) * slope
                                         : k * (level - (t - 3)) * (level - (t - 3));
        s = static_cast<float>(s * std::pow(10.0, g / 20));
    }
    return x;
}

std::vector<float> referenceExciter(std::vector<float> x, double drive, double split) {
    const double w0 = 2 * std::numbers::pi * split / kRate, alpha = std::sin(w0) / (2 * 0.707);
    const double a0 = 1 + alpha, b0 = (1 + std::cos(w0)) / 2 / a0, b1 = -(1 + std::cos(w0)) / a0,
                 a1 = -2 * std::cos(w0) / a0, a2 = (1 - alpha) / a0;
    double z1 = 0, z2 = 0;
    for (auto& s : x) {
        const double y = b0 * s + z1;
        z1 = b1 * s - a1 * y + z2;
        z2 = b0 * s - a2 * y;
        s += static_cast<float>(drive * std::tanh(3.0 * static_cast<float>(y)));
    }
    return x;
}

} // namespace

TEST(DynamicsTools, LongRunsMatchAPlainReference) {
    // Long enough for the channels to run on threads of their own.
    const PlanarChannels in = testaudio::noise(0.8, 400000, 2, 9);
    auto compressed = makeGraph(in);
    ASSERT_EQ(run(compressed, "apply_compressor",
                  params({{"threshold", -24}, {"ratio", 4}, {"attack", 2}, {"release", 60}})),
              "");
    auto excited = makeGraph(in);
    ASSERT_EQ(run(excited, "apply_exciter", params({{"drive", 0.7}, {"split_freq", 3000}})), "");
    for (size_t ch = 0; ch < 2; ++ch) {
        const auto c = referenceCompressor(in[ch], -24, 4, 2, 60);
        const auto e = referenceExciter(in[ch], 0.7, 3000);
        double worstC = 0, worstE = 0;
        for (size_t i = 0; i < c.size(); ++i) {
            worstC = std::max(worstC, std::fabs(double(compressed.channels[ch][i]) - c[i]));
            worstE = std::max(worstE, std::fabs(double(excited.channels[ch][i]) - e[i]));
        }
        EXPECT_LT(worstC, 2e-6) << "compressor, channel " << ch;
        EXPECT_LT(worstE, 2e-6) << "exciter, channel " << ch;
    }
}
