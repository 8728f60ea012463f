#include "analysis/join_measures.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace quillbarrow;
using namespace testaudio;

namespace {

std::vector<BandTriple> randomRows(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(-10.0f, 2.0f);
    std::vector<BandTriple> rows(n);
    for (auto& r : rows) r = {d(rng), d(rng), d(rng)};
    return rows;
}

double rms(const std::vector<float>& v, size_t from) {
    double s = 0.0;
    for (size_t i = from; i < v.size(); ++i) s += double(v[i]) * v[i];
    return std::sqrt(s / double(v.size() - from));
}

} // namespace

TEST(ThreeBandSimilarity, ScoresAlikeOppositeAndFlatRuns) {
    const auto X = randomRows(400, 1);
    EXPECT_NEAR(threeBandSimilarity(X, X, 50, 50, 125, 1, 1.0), 1.0, 1e-9);

    std::vector<BandTriple> negated = X;
    for (auto& r : negated)
        for (float& v : r) v = -v;
    EXPECT_NEAR(threeBandSimilarity(X, negated, 0, 0, 200, 5, 1.0), -1.0, 1e-9);

    // A band without shape counts 0: two bands alike and one flat give 2/3.
    std::vector<BandTriple> flatHigh = X;
    for (auto& r : flatHigh) r[2] = -20.0f;
    EXPECT_NEAR(threeBandSimilarity(X, flatHigh, 0, 0, 200, 1, 1.0), 2.0 / 3.0, 1e-9);

    EXPECT_LT(std::abs(threeBandSimilarity(X, randomRows(400, 2), 0, 0, 300, 1, 1.0)), 0.2);
}

TEST(ThreeBandSimilarity, SpeedStretchesTheFirstRun) {
    // X holds Y played at 1.04 times the rows: X[round(1.04·f)] = Y[f].
    const auto Y = randomRows(300, 3);
    std::vector<BandTriple> X(400, BandTriple{-20.0f, -20.0f, -20.0f});
    for (int f = 0; f < 300; ++f) X[10 + std::lround(1.04 * f)] = Y[f];
    EXPECT_NEAR(threeBandSimilarity(X, Y, 10, 0, 250, 1, 1.04), 1.0, 1e-9);
    EXPECT_LT(threeBandSimilarity(X, Y, 10, 0, 250, 1, 1.0), 0.5);
}

TEST(ThreeBandSimilarity, StaysInsideTheRuns) {
    const auto X = randomRows(100, 4);
    // Rows past either end are left out rather than read.
    EXPECT_NEAR(threeBandSimilarity(X, X, 60, 60, 1000, 1, 1.0), 1.0, 1e-9);
    EXPECT_EQ(threeBandSimilarity(X, X, 500, 0, 50, 1, 1.0), 0.0);
    EXPECT_EQ(threeBandSimilarity(X, X, -500, 0, 50, 1, 1.0), 0.0);
    EXPECT_EQ(threeBandSimilarity(X, X, 0, 0, 50, 0, 1.0), 0.0);
    EXPECT_EQ(threeBandSimilarity(X, X, 0, 0, 50, 1, NAN), 0.0);
    EXPECT_EQ(threeBandSimilarity(X, X, 0, 0, 50, 5, 1e300), 0.0); // only row 0 pairs: flat
}

TEST(BandFilterSegment, PassesItsBandAndStopsTheOthers) {
    const uint32_t rate = 11025;
    struct Case {
        double freq, highPass, lowPass;
        bool passes;
    };
    const Case cases[] = {
        {50.0, 0.0, 200.0, true},     {2000.0, 0.0, 200.0, false},    {700.0, 200.0, 2000.0, true},
        {50.0, 200.0, 2000.0, false}, {4000.0, 200.0, 2000.0, false},
    };
    for (const auto& c : cases) {
        const auto tone = sine(c.freq, 0.5, rate, 3 * rate, 1)[0];
        const auto out = bandFilterSegment(tone, rate, rate, rate, c.highPass, c.lowPass);
        ASSERT_EQ(out.size(), static_cast<size_t>(rate));
        const double level = rms(out, 0) / (0.5 / std::sqrt(2.0));
        if (c.passes)
            EXPECT_NEAR(level, 1.0, 0.2) << c.freq << " Hz";
        else
            EXPECT_LT(level, 0.1) << c.freq << " Hz";
    }
}

TEST(BandFilterSegment, PreRollSettlesTheFiltersAndTheEndReadsAsSilence) {
    const uint32_t rate = 11025;
    const auto tone = sine(60.0, 0.5, rate, 2 * rate, 1)[0];
    // With a quarter second before it, a segment starts settled: it matches the same samples
    // cut from a much longer filtered stretch.
    const auto settled = bandFilterSegment(tone, rate, 200, rate, 0.0, 200.0);
    const auto longer = bandFilterSegment(tone, rate - 5000, 5200, rate, 0.0, 200.0);
    for (size_t i = 0; i < 200; ++i) ASSERT_NEAR(settled[i], longer[5000 + i], 1e-4) << i;

    // Past the end of the channel: zeros, never a read outside it.
    const auto tail = bandFilterSegment(tone, 2 * rate - 100, 1000, rate, 0.0, 200.0);
    ASSERT_EQ(tail.size(), 1000u);
    EXPECT_LT(std::abs(tail.back()), 0.05f);
    const auto beyond = bandFilterSegment(tone, 10 * rate, 50, rate, 200.0, 2000.0);
    ASSERT_EQ(beyond.size(), 50u);
    for (float v : beyond) EXPECT_EQ(v, 0.0f);

    // No filter asked: the samples themselves.
    const auto raw = bandFilterSegment(tone, 300, 10, rate, 0.0, 0.0);
    EXPECT_EQ(raw, std::vector<float>(tone.begin() + 300, tone.begin() + 310));
}
