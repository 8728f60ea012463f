#include "model/waveform_peaks.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quillbarrow;
using namespace quillbarrow::waveform;

using testaudio::makeGraph;

namespace {

// Straightforward band levels at the analysis rate, written from the definition: every sample
// finds its bucket by trunc(k ÷ span), the filters warm up on up to 551 earlier samples.
std::vector<BandLevels> referenceBands(const std::vector<float>& x, uint64_t from, uint64_t to,
                                       uint32_t buckets) {
    struct Filter {
        double b0, b1, b2, a1, a2, s1 = 0, s2 = 0;
        double run(double in) {
            const double y = b0 * in + s1;
            s1 = b1 * in - a1 * y + s2;
            s2 = b2 * in - a2 * y;
            return y;
        }
    };
    Filter f200{0.0030028522210564478, 0.0060057044421128955, 0.0030028522210564478,
                -1.8390961215506103, 0.8511075304348361};
    Filter f2000{0.17723455501837293, 0.35446911003674586, 0.17723455501837293, -0.5086874762684963,
                 0.21762569634198803};
    std::vector<double> sums(3 * buckets, 0.0);
    std::vector<uint64_t> counts(buckets, 0);
    const uint64_t end = std::min<uint64_t>(to, x.size());
    const double span = double(end - from) / buckets;
    for (uint64_t p = from > 551 ? from - 551 : 0; p < end; ++p) {
        const float a = static_cast<float>(f200.run(x[p]));
        const float b = static_cast<float>(f2000.run(x[p]));
        if (p < from) continue;
        const uint64_t bucket = std::min<uint64_t>(buckets - 1, uint64_t(double(p - from) / span));
        const double d[3] = {a, double(b - a), double(x[p] - b)};
        for (int i = 0; i < 3; ++i) sums[3 * bucket + i] += d[i] * d[i];
        ++counts[bucket];
    }
    std::vector<BandLevels> out(buckets);
    for (uint32_t i = 0; i < buckets; ++i) {
        if (counts[i] == 0) {
            if (i > 0) out[i] = out[i - 1];
            continue;
        }
        const double n = double(counts[i]);
        out[i] = {float(sums[3 * i] / n), float(sums[3 * i + 1] / n * 1.8),
                  float(sums[3 * i + 2] / n * 8.0)};
    }
    return out;
}

} // namespace

TEST(WaveformPeaks, BucketsHoldTheChannelAverageExtremes) {
    // Three channels: the average divides by 3 in single precision.
    PlanarChannels ch = {{0.9f, -0.3f, 0.3f, 0.0f, 0.6f, -0.6f},
                         {0.3f, -0.3f, 0.0f, 0.0f, 0.6f, 0.0f},
                         {0.0f, -0.3f, 0.0f, 0.3f, 0.0f, 0.0f}};
    const auto peaks = computeRange(makeGraph(ch, 44100), 0, 6, 2);
    ASSERT_EQ(peaks.size(), 2u);
    EXPECT_FLOAT_EQ(peaks[0].min, -0.9f / 3.0f);
    EXPECT_FLOAT_EQ(peaks[0].max, 1.2f / 3.0f);
    EXPECT_FLOAT_EQ(peaks[1].min, -0.6f / 3.0f);
    EXPECT_FLOAT_EQ(peaks[1].max, 1.2f / 3.0f);
    EXPECT_EQ(peaks[0].low, 0.0f);

    // Opposite channels average to silence.
    auto opposite = testaudio::noise(0.8, 5000, 1);
    opposite.push_back(opposite[0]);
    for (float& s : opposite[1]) s = -s;
    for (const auto& b : compute(makeGraph(opposite, 44100), 37)) {
        EXPECT_EQ(b.min, 0.0f);
        EXPECT_EQ(b.max, 0.0f);
    }
}

TEST(WaveformPeaks, MoreBucketsThanFramesLeaveEmptyBucketsFlat) {
    std::vector<float> ramp(100);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = 0.5f + 0.004f * i;
    const auto g = makeGraph({ramp}, kAnalysisRate);
    const auto peaks = computeRangeWithBands(g, 0, 100, 400);
    ASSERT_EQ(peaks.size(), 400u);
    for (size_t i = 0; i < 400; ++i) {
        SCOPED_TRACE(i);
        // Bucket i covers frames trunc(i/4) … trunc((i+1)/4): only every fourth has one.
        if (i % 4 == 3) {
            EXPECT_EQ(peaks[i].min, ramp[i / 4]);
            EXPECT_EQ(peaks[i].max, ramp[i / 4]);
        } else {
            EXPECT_EQ(peaks[i].min, 0.0f);
            EXPECT_EQ(peaks[i].max, 0.0f);
        }
        // Band buckets take sample k at trunc(k ÷ 0.25) = 4k; the three after repeat it.
        EXPECT_EQ(peaks[i].low, peaks[i - i % 4].low);
        EXPECT_EQ(peaks[i].high, peaks[i - i % 4].high);
    }
    EXPECT_GT(peaks[4].low, 0.0f);
}

TEST(WaveformPeaks, ImpossibleRequestsAreEmpty) {
    const auto g = makeGraph(testaudio::sine(440, 0.5, 44100, 1000), 44100);
    EXPECT_TRUE(computeRange(AudioGraph{}, 0, 10, 4).empty());
    EXPECT_TRUE(computeRange(makeGraph(PlanarChannels(2), 44100), 0, 10, 4).empty());
    EXPECT_TRUE(computeRange(g, 0, 1000, 0).empty());
    EXPECT_TRUE(computeRange(g, 1000, 2000, 4).empty());
    EXPECT_TRUE(computeRange(g, 500, 400, 4).empty());
    EXPECT_TRUE(computeRangeWithBands(g, 1000, 2000, 4).empty());
    // `to` past the end is clamped to it.
    const auto clamped = computeRange(g, 500, 1u << 30, 5);
    const auto exact = computeRange(g, 500, 1000, 5);
    ASSERT_EQ(clamped.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(clamped[i].max, exact[i].max);
    // Band levels always answer bucket-count entries, zeros when there is nothing to measure.
    const auto zeros = bandEnergies(g, 600, 600, 3);
    ASSERT_EQ(zeros.size(), 3u);
    for (const auto& b : zeros) EXPECT_EQ(b.low + b.mid + b.high, 0.0f);
    EXPECT_EQ(bandEnergies(AudioGraph{}, 0, 10, 2).size(), 2u);
}

// Long ranges run in stretches on several threads: six minutes (several stretches) must still
// equal one pass of the filters bit for bit, with even, uneven and empty buckets.
TEST(WaveformPeaks, BandLevelsFollowTheFilterDefinition) {
    struct Case {
        uint64_t from, to;
        uint32_t buckets;
    };
    const auto shortGraph = makeGraph(testaudio::noise(0.5, 20000, 2, 3), kAnalysisRate);
    const auto longGraph =
        makeGraph(testaudio::noise(0.2, kAnalysisRate * 360, 1, 5), kAnalysisRate);
    const uint64_t n = kAnalysisRate * 360;
    const std::vector<Case> shortCases = {{0, 20000, 7},      {10, 20000, 64},    {5000, 9000, 13},
                                          {300, 20000, 1000}, {19990, 20000, 30}, {100, 30000, 3}};
    const std::vector<Case> longCases = {
        {0, n, 15000}, {12345, n - 999, 777}, {5000, 3000000, 4000000}};
    for (const auto& [g, cases] :
         {std::pair{&shortGraph, shortCases}, std::pair{&longGraph, longCases}})
        for (const auto& c : cases) {
            const auto& mono = g->monoAnalysisBuffer();
            SCOPED_TRACE(testing::Message() << c.from << "…" << c.to << " in " << c.buckets);
            const auto got = bandEnergies(*g, c.from, c.to, c.buckets);
            const auto want = referenceBands(mono, c.from, c.to, c.buckets);
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].low, want[i].low) << i;
                EXPECT_EQ(got[i].mid, want[i].mid) << i;
                EXPECT_EQ(got[i].high, want[i].high) << i;
            }
        }
}

// The bands are differences of two low-passes whose phases disagree near 200 Hz, so a low tone
// leaks into mid; it still reads strongest in low, a high tone in high, and white noise rises
// with the weights.
TEST(WaveformPeaks, BandLevelsRankTonesAndNoise) {
    constexpr uint32_t rate = 44100;
    for (double freq : {60.0, 100.0}) {
        SCOPED_TRACE(freq);
        for (const auto& b :
             bandEnergies(makeGraph(testaudio::sine(freq, 0.5, rate, rate), rate), 0, rate, 4)) {
            EXPECT_GT(b.low, b.mid);
            EXPECT_GT(b.low, 20.0f * b.high);
        }
    }
    for (const auto& b : bandEnergies(
             makeGraph(testaudio::sine(4000, 0.5, kAnalysisRate, rate), kAnalysisRate), 0, rate, 4))
        EXPECT_GT(b.high, 20.0f * (b.low + b.mid));
    const auto white =
        bandEnergies(makeGraph(testaudio::noise(0.5, rate, 2), kAnalysisRate), 0, rate, 4);
    for (const auto& b : white) {
        EXPECT_GT(b.high, 2.0f * b.mid);
        EXPECT_GT(b.mid, 2.0f * b.low);
    }
}
