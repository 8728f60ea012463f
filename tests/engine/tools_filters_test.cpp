// Filter tools: high-pass, one peaking band and the curve EQ, measured as a listener would: the
// level of a steady tone before and after.
#include "support/test_audio.h"
#include "tools/biquad.h"
#include "tools/biquad_chain.h"
#include "tools_test_support.h"

#include <gtest/gtest.h>

using namespace tooltest;

namespace {

constexpr uint32_t kRate = 44100;
constexpr size_t kFrames = kRate / 2;  // half a second of tone
constexpr size_t kSettle = kRate / 10; // skip the filter's start-up

// Level change in dB of a sine at `freq` through one tool call.
double toneChangeDb(const std::string& id, const ToolParams& p, double freq) {
    auto audio = makeGraph(testaudio::sine(freq, 0.25, kRate, kFrames, 1));
    const double before = rmsDb(audio.channels[0], kSettle, kFrames);
    EXPECT_EQ(run(audio, id, p), "");
    return rmsDb(audio.channels[0], kSettle, kFrames) - before;
}

} // namespace

TEST(FilterTools, HighPassResponse) {
    // A second-order high-pass with Q 0.707 falls 12 dB per octave: −3 dB at the corner,
    // −12.3 dB an octave below, −24.1 dB two octaves below, nothing well above.
    struct Case {
        double corner, probe, expectedDb, tolerance;
    };
    const Case cases[] = {
        {1000, 1000, -3.01, 0.05}, {1000, 500, -12.30, 0.1}, {1000, 250, -24.1, 0.2},
        {1000, 8000, 0.0, 0.05},   {30, 15, -12.3, 0.1},     {30, 440, 0.0, 0.01},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(toneChangeDb("apply_high_pass", params({{"freq", c.corner}}), c.probe),
                    c.expectedDb, c.tolerance)
            << c.corner << " Hz corner, " << c.probe << " Hz tone";
}

TEST(FilterTools, PeakingBandResponse) {
    struct Case {
        double gainDb, q, probe, expectedDb, tolerance;
    };
    const Case cases[] = {
        {-3, 1.0, 1000, -3.0, 0.02},                              // the default cut, at its centre
        {-12, 1.0, 1000, -12.0, 0.02}, {6, 1.0, 1000, 6.0, 0.02}, // a positive gain boosts
        {-12, 1.0, 60, 0.0, 0.1},                                 // far below the band
        {-12, 4.0, 2000, -0.6, 0.2}, // a narrow band leaves an octave away nearly alone
    };
    for (const auto& c : cases)
        EXPECT_NEAR(toneChangeDb("apply_eq_cut", params({{"gain", c.gainDb}, {"q", c.q}}), c.probe),
                    c.expectedDb, c.tolerance)
            << c.gainDb << " dB, Q " << c.q << ", " << c.probe << " Hz";
}

TEST(FilterTools, ZeroGainBandLeavesAudioUnchanged) {
    const PlanarChannels original = testaudio::noise(0.5, 20000);
    auto audio = makeGraph(original);
    ASSERT_EQ(run(audio, "apply_eq_cut", params({{"gain", 0}})), "");
    EXPECT_TRUE(testaudio::nearlyEqual(audio.channels, original, 1e-6f));
}

TEST(FilterTools, CurveEqFollowsItsPoints) {
    // Two points far apart: each band sets the level at its own frequency within a dB.
    const ToolParams curve = params({}, {{100, -6}, {5000, 4}});
    EXPECT_NEAR(toneChangeDb("filter_curve_eq", curve, 100), -6.0, 1.0);
    EXPECT_NEAR(toneChangeDb("filter_curve_eq", curve, 5000), 4.0, 1.0);
    EXPECT_NEAR(toneChangeDb("filter_curve_eq", curve, 20), 0.0, 1.0);
}

TEST(FilterTools, CurveEqClampsGainAndFrequency) {
    // +40 dB acts as +30 dB; a point above Nyquist sits just below it.
    const PlanarChannels original = testaudio::noise(0.1, 8000);
    struct Case {
        ToolParams given, same;
    };
    const Case cases[] = {
        {params({}, {{500, 40}, {2000, 0}}), params({}, {{500, 30}, {2000, 0}})},
        {params({}, {{1000, -3}, {30000, 6}}), params({}, {{1000, -3}, {22049, 6}})},
    };
    for (const auto& c : cases) {
        auto a = makeGraph(original), b = makeGraph(original);
        ASSERT_EQ(run(a, "filter_curve_eq", c.given), "");
        ASSERT_EQ(run(b, "filter_curve_eq", c.same), "");
        // The second case's upper neighbour differs (30000 vs 22049 Hz): same centre, near-same Q.
        EXPECT_TRUE(testaudio::nearlyEqual(a.channels, b.channels, 2e-2f));
    }
}

// Parameters that make no filter are refused before a sample changes: a q of 0 or below (which
// the design would floor to a 38 dB loss), and curves beyond what anyone draws, whose cost while
// the audio is held grows with every point.
TEST(FilterTools, ParametersThatMakeNoFilterAreRefused) {
    std::vector<std::pair<double, double>> many;
    for (int i = 0; i < 65; ++i) many.emplace_back(20.0 * (i + 1), 1.0);
    struct Case {
        const char* tool;
        ToolParams given;
        const char* error;
    };
    const Case cases[] = {
        {"apply_high_pass", params({{"q", 0}}), "apply_high_pass: q out of range"},
        {"apply_high_pass", params({{"q", -0.7}}), "apply_high_pass: q out of range"},
        {"apply_eq_cut", params({{"q", 0}}), "apply_eq_cut: q out of range"},
        {"filter_curve_eq", params({}, many), "filter_curve_eq: at most 64 breakpoints"},
        {"filter_curve_eq", params({}, {{-1, 0}, {1000, 0}}),
         "filter_curve_eq: point frequency out of range (0 to 1 MHz)"},
        {"filter_curve_eq", params({}, {{100, 0}, {2e6, 0}}),
         "filter_curve_eq: point frequency out of range (0 to 1 MHz)"},
        {"filter_curve_eq", params({}, {{100, 0}, {1000, -201}}),
         "filter_curve_eq: point gain out of range (±200 dB)"},
    };
    const PlanarChannels original = testaudio::noise(0.1, 2000);
    for (const auto& c : cases) {
        auto audio = makeGraph(original);
        EXPECT_EQ(run(audio, c.tool, c.given), c.error);
        EXPECT_EQ(audio.channels, original) << c.error;
    }
    // The bounds themselves are curves; a tiny positive q is still a filter.
    many.pop_back();
    for (const auto& [tool, given] : {std::pair{"filter_curve_eq", params({}, many)},
                                      {"filter_curve_eq", params({}, {{0, 200}, {1e6, -200}})},
                                      {"apply_high_pass", params({{"q", 1e-4}})}}) {
        auto audio = makeGraph(original);
        EXPECT_EQ(run(audio, tool, given), "");
    }
}

TEST(FilterTools, CookbookPeakingDesign) {
    using namespace quillbarrow::tools;
    // Unity gain makes the section an identity; the high-pass blocks DC and passes Nyquist.
    const Biquad flat = designBiquad(BiquadType::Peaking, 48000, 1000, 1.0, 0.0);
    EXPECT_NEAR(flat.b0, 1.0, 1e-12);
    EXPECT_NEAR(flat.b1, flat.a1, 1e-12);
    EXPECT_NEAR(flat.b2, flat.a2, 1e-12);
    const Biquad hp = designBiquad(BiquadType::HighPass, 48000, 100, 0.707, 0.0);
    EXPECT_NEAR(hp.b0 + hp.b1 + hp.b2, 0.0, 1e-12); // zero gain at DC
}

TEST(FilterTools, ChannelsAreFilteredOnTheirOwn) {
    // A tone on the left must leave a silent right channel silent, also when channels run on
    // separate threads (long enough to be split).
    PlanarChannels in = testaudio::sine(200, 0.5, kRate, 200000, 1);
    in.push_back(std::vector<float>(200000, 0.0f));
    for (const char* id : {"apply_high_pass", "apply_eq_cut", "filter_curve_eq"}) {
        auto audio = makeGraph(in);
        ASSERT_EQ(run(audio, id, params({}, {{100, 6}, {400, -6}})), "");
        EXPECT_EQ(maxAbs(audio.channels[1]), 0.0f) << id;
        EXPECT_GT(maxAbs(audio.channels[0]), 0.1f) << id;
    }
}

TEST(FilterTools, CurveEqResultDoesNotDependOnTheThreadSplit) {
    // Long enough for channels to run on threads of their own (three channels may share
    // threads where cores are few); every split must give the same samples.
    const PlanarChannels three = testaudio::noise(0.5, 300000, 3, 11);
    const ToolParams curve = params({}, {{60, 3}, {200, -2}, {900, 4}, {3000, -3}, {9000, 2}});
    auto all = makeGraph(three);
    ASSERT_EQ(run(all, "filter_curve_eq", curve), "");
    for (size_t ch = 0; ch < 3; ++ch) {
        auto alone = makeGraph({three[ch]});
        ASSERT_EQ(run(alone, "filter_curve_eq", curve), "");
        EXPECT_EQ(alone.channels[0], all.channels[ch]) << "channel " << ch;
    }
}

TEST(FilterTools, BiquadChainIsExactlyTheSampleBySampleChain) {
    using namespace quillbarrow::tools;
    const std::vector<float> input = testaudio::noise(0.7, 20000, 1, 5)[0];
    // Block sizes that exercise the short-block path and the state carried between blocks.
    const size_t blocks[] = {4096, 3, 1, 5000, 6, 7, 4096};
    for (size_t count = 1; count <= 8; ++count) {
        std::vector<Biquad> design;
        for (size_t k = 0; k < count; ++k)
            design.push_back(designBiquad(k % 3 == 0 ? BiquadType::HighPass : BiquadType::Peaking,
                                          kRate, 80.0 * (k + 1) * (k + 1), 0.5 + 0.3 * k,
                                          k % 2 ? 6.0 : -9.0));
        std::vector<Biquad> plain = design, fast = design;
        std::vector<float> expected = input, actual = input;
        for (auto& v : expected)
            for (auto& s : plain) v = s.process(v);
        size_t at = 0;
        for (size_t b = 0; at < actual.size(); ++b) {
            const size_t n = std::min(blocks[b % std::size(blocks)], actual.size() - at);
            runBiquadChain(fast.data(), fast.size(), actual.data() + at, n);
            at += n;
        }
        EXPECT_EQ(actual, expected) << count << " sections";
    }
}
