/*
 * Checks the rise-in-energy envelope and the template search that finds where a short pattern sits
 * in a longer signal. A plain double-precision reference recomputes the envelope so that the
 * engine's output can be compared hop by hop, for the low band alone and for both bands together.
 * Synthetic kicks over a quiet tone supply onsets at known times, while noise and smooth bumps
 * supply templates with known positions. Edge cases fix the results for unusable ranges, refused
 * templates and non-finite samples.
 */
#include "analysis/envelopes.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quillbarrow;
using namespace testaudio;

namespace {

// The envelope written out plainly, one channel and one hop at a time, as a reference for the
// engine's single fused pass.
std::vector<float> referenceEnvelope(const PlanarChannels& ch, uint32_t rate, int64_t first,
                                     int64_t end, int hop, int window, bool lowOnly) {
    // Samples after the last whole hop are dropped. Nothing here is clamped, so the caller must
    // pass a positive hop and a range that lies inside the audio.
    const int64_t n = (end - first) / hop;
    std::vector<double> E(n, 0.0), L(n, 0.0);
    const double a = std::exp(-942.4777960769379 / rate);
    for (const auto& c : ch) {
        // The low-pass state restarts at zero for each channel and at `first`, not at the start of
        // the audio. Energies of all channels add up in the same E and L.
        double y = 0.0;
        for (int64_t j = 0; j < n; ++j)
            for (int64_t i = first + j * hop; i < first + (j + 1) * hop; ++i) {
                const double x = c[i];
                y += (1.0 - a) * (x - y);
                E[j] += x * x;
                L[j] += y * y;
            }
    }
    auto smooth = [&](const std::vector<double>& v) {
        std::vector<double> out(n);
        for (int64_t j = 0; j < n; ++j) {
            double s = 0.0;
            // A trailing mean: the first hops average only what exists, so hop 0 averages one
            // value and hop 3 four. The 1e-9 keeps the logarithm finite in silence.
            int64_t k0 = std::max<int64_t>(0, j - window + 1);
            for (int64_t k = k0; k <= j; ++k) s += v[k];
            out[j] = std::log(s / (j - k0 + 1) + 1e-9);
        }
        return out;
    };
    const auto lE = smooth(E), lL = smooth(L);
    std::vector<float> out(n, 0.0f);
    // Each value compares two adjacent windows: with a window of 10, hop 20 sets hops 11–20
    // against hops 1–10. A fall in one band counts as zero, so it can't cancel a rise in the
    // other.
    for (int64_t j = window; j < n; ++j)
        out[j] = static_cast<float>(std::max(lL[j] - lL[j - window], 0.0) +
                                    (lowOnly ? 0.0 : std::max(lE[j] - lE[j - window], 0.0)));
    return out;
}

// A 60 Hz burst of 50 ms every `period` seconds over a quiet 3 kHz tone.
PlanarChannels kicks(uint32_t rate, double seconds, double period, int channels) {
    auto out = sine(3000.0, 0.02, rate, static_cast<size_t>(seconds * rate), channels);
    for (double t = 0.1; t < seconds; t += period)
        for (size_t i = 0; i < rate / 20; ++i) {
            const size_t f = static_cast<size_t>(t * rate) + i;
            // A burst that starts near the end is cut off rather than written past the arrays.
            if (f >= out[0].size()) break;
            for (auto& c : out) c[f] += 0.8f * std::sin(2 * M_PI * 60.0 * i / rate);
        }
    return out;
}

} // namespace

TEST(LowBandEnvelope, LengthFollowsWholeHopsAndStartsWithWindowZeros) {
    const auto ch = noise(0.3, 30 * 44100, 2);
    const auto env = lowBandEnvelope(ch, 44100, 0, 30 * 44100, 44, 10, false);
    // 30 × 44100 = 1323000 samples hold 30068 whole hops of 44; the remaining 8 give no value.
    ASSERT_EQ(env.size(), 30068u);
    for (int j = 0; j < 10; ++j) EXPECT_EQ(env[j], 0.0f);
}

TEST(LowBandEnvelope, GivesNothingForUnusableRequests) {
    const auto ch = noise(0.3, 44100, 2);
    struct Case {
        const char* name;
        int64_t first, end;
        int32_t hop, window;
    };
    // The last case has 1319 samples, which make 29 whole hops, one short of the 30 that three
    // windows of 10 need. The check after the loop adds one sample and gets all 30.
    const Case cases[] = {
        {"hop 0", 0, 44100, 0, 10},
        {"window 0", 0, 44100, 44, 0},
        {"empty range", 500, 500, 44, 10},
        {"reversed range", 900, 100, 44, 10},
        {"past the end", 50000, 90000, 44, 10},
        {"fewer than 3 windows of hops", 0, 44 * 29 + 43, 44, 10},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(lowBandEnvelope(ch, 44100, c.first, c.end, c.hop, c.window, false).empty())
            << c.name;
    EXPECT_EQ(lowBandEnvelope(ch, 44100, 0, 44 * 30, 44, 10, false).size(), 30u);
    EXPECT_TRUE(lowBandEnvelope({}, 44100, 0, 100, 1, 1, false).empty());
    // A range reaching outside the audio is clamped to it.
    EXPECT_EQ(lowBandEnvelope(ch, 44100, -1000, 1'000'000, 44, 10, false).size(), 44100u / 44);
}

TEST(LowBandEnvelope, MatchesThePlainComputation) {
    // Stereo, mono and three channels (the paths that pair channels and the one that does not),
    // at an offset that is not a whole number of hops.
    for (int channels : {1, 2, 3}) {
        auto ch = kicks(44100, 3.0, 0.5, channels);
        // The kicks are the same in every channel, so noise in the second makes a mix-up of
        // channels show.
        if (channels > 1) ch[1] = noise(0.2, ch[0].size(), 1, 9)[0];
        for (bool lowOnly : {false, true}) {
            const auto got = lowBandEnvelope(ch, 44100, 1234, 120000, 44, 10, lowOnly);
            const auto want = referenceEnvelope(ch, 44100, 1234, 120000, 44, 10, lowOnly);
            ASSERT_EQ(got.size(), want.size());
            // The tolerance is nearly absolute around zero and grows with the value: 1e-4 at 9.
            for (size_t j = 0; j < got.size(); ++j)
                ASSERT_NEAR(got[j], want[j], 1e-5 * (1.0 + want[j]))
                    << channels << " channels, hop " << j;
        }
    }
}

TEST(LowBandEnvelope, BothEnvelopesFromOnePassEqualSeparateOnes) {
    const auto ch = kicks(44100, 4.0, 0.5, 2);
    const auto both = lowAndFullBandEnvelopes(ch, 44100, 100, 170000, 44, 10);
    // Vectors are compared exactly, so even a rounding difference between the joint and single
    // computations fails.
    EXPECT_EQ(both.low, lowBandEnvelope(ch, 44100, 100, 170000, 44, 10, true));
    EXPECT_EQ(both.full, lowBandEnvelope(ch, 44100, 100, 170000, 44, 10, false));
}

TEST(LowBandEnvelope, SpikesAtEachKickAndStaysFlatOnASteadyTone) {
    const uint32_t rate = 44100;
    const auto steady = sine(500.0, 0.5, rate, 3 * rate, 2); // whole periods per window
    const auto flat = lowBandEnvelope(steady, rate, 0, 3 * rate, 44, 10, false);
    // The first 40 hops are skipped because the envelope also rises while the filter and the first
    // windows fill.
    for (size_t j = 40; j < flat.size(); ++j) ASSERT_LT(flat[j], 0.01f) << j;

    const auto ch = kicks(rate, 3.0, 0.5, 2);
    const auto env = lowBandEnvelope(ch, rate, 0, 3 * rate, 44, 10, true);
    for (double t = 0.6; t < 2.9; t += 0.5) {
        const size_t onset = static_cast<size_t>(t * rate / 44);
        float inBeat = 0.0f, between = 0.0f;
        for (size_t j = onset; j < onset + 12; ++j) inBeat = std::max(inBeat, env[j]);
        // This span starts about 100 ms after the onset, past the 50 ms burst and its windows, and
        // ends before the next kick at about 501 hops. For the last kick, at 2.6 s, it reaches hop
        // 3004 of the 3006 available.
        for (size_t j = onset + 100; j < onset + 400; ++j) between = std::max(between, env[j]);
        EXPECT_GT(inBeat, 2.0f) << t;
        EXPECT_LT(between, 0.05f) << t;
    }
}

TEST(BestTemplateOffset, FindsTheTemplateAndItsFractionalPosition) {
    const auto sig = noise(1.0, 2000, 1, 3)[0];
    const std::vector<float> pattern(sig.begin() + 777, sig.begin() + 877);
    const auto [pos, score] = bestTemplateOffset(pattern, sig);
    EXPECT_NEAR(pos, 777.0, 0.5);
    EXPECT_NEAR(score, 1.0, 1e-9);

    // A smooth bump found between whole offsets.
    auto bump = [](double x) { return static_cast<float>(std::exp(-x * x / 50.0)); };
    std::vector<float> signal(300), tmpl(64);
    for (int i = 0; i < 300; ++i) signal[i] = bump(i - 150.3);
    for (int i = 0; i < 64; ++i) tmpl[i] = bump(i - 32.0);
    // The bump's centre is at 150.3 in the signal and 32 in the template, hence 118.3. A tolerance
    // of 0.1 rejects a result rounded to 118.
    EXPECT_NEAR(bestTemplateOffset(tmpl, signal).first, 118.3, 0.1);
}

TEST(BestTemplateOffset, RefusesShortLongAndFlatTemplates) {
    const auto sig = noise(1.0, 100, 1)[0];
    using R = std::pair<double, double>;
    // Refusal is the exact pair of offset 0 and score −1, here for 15 samples, then for a template
    // longer than the signal, then for a constant one.
    EXPECT_EQ(bestTemplateOffset(std::vector<float>(sig.begin(), sig.begin() + 15), sig),
              (R{0.0, -1.0}));
    EXPECT_EQ(bestTemplateOffset(sig, std::vector<float>(sig.begin(), sig.begin() + 50)),
              (R{0.0, -1.0}));
    EXPECT_EQ(bestTemplateOffset(std::vector<float>(20, 0.5f), sig), (R{0.0, -1.0}));
    // Flat windows of the signal score −1, so a signal that is flat everywhere gives −1.
    const auto score = bestTemplateOffset(std::vector<float>(sig.begin(), sig.begin() + 20),
                                          std::vector<float>(60, 0.0f));
    EXPECT_EQ(score.second, -1.0);
}

// A damaged float file (NaN and infinite samples) reads as silence there; the rest of the
// envelope is the envelope of the repaired audio, and absurd finite levels stay finite.
TEST(LowBandEnvelope, DamagedSamplesReadAsSilence) {
    auto damaged = kicks(44100, 3.0, 0.5, 2);
    auto repaired = damaged;
    for (size_t i = 50000; i < 50100; ++i) {
        damaged[0][i] = NAN;
        repaired[0][i] = 0.0f;
    }
    damaged[1][90000] = INFINITY;
    repaired[1][90000] = 0.0f;
    // Exact equality needs the bad samples replaced before filtering: a NaN in the recursive
    // low-pass would stay in its state for every later hop.
    EXPECT_EQ(lowBandEnvelope(damaged, 44100, 0, 3 * 44100, 44, 10, false),
              lowBandEnvelope(repaired, 44100, 0, 3 * 44100, 44, 10, false));

    // Finite, so not damage, but its square of 1e60 is beyond a float's range and needs double
    // sums.
    damaged[0][100000] = 1e30f;
    for (float v : lowBandEnvelope(damaged, 44100, 0, 3 * 44100, 44, 10, false))
        ASSERT_TRUE(std::isfinite(v));
}
