#include "analysis/join_measures.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <bit>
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

// The band filter as first written: the segment and its pre-roll copied out, then each section
// run over all of it in turn (high-pass twice, then low-pass twice), in place.
std::vector<float> plainBandFilter(const std::vector<float>& channel, size_t start, size_t count,
                                   uint32_t rate, double highPass, double lowPass) {
    const size_t preRoll = std::min<size_t>(start, static_cast<size_t>(std::floor(rate * 0.25)));
    std::vector<float> x(preRoll + count, 0.0f);
    for (size_t i = 0; i < x.size() && start - preRoll + i < channel.size(); ++i)
        x[i] = channel[start - preRoll + i];
    const auto run = [&](double freq, bool high) {
        const double w = 2.0 * M_PI * freq / rate, alpha = std::sin(w) / 1.414;
        const double a0 = 1.0 + alpha, cw = std::cos(w);
        const double b0 = (high ? 1.0 + cw : 1.0 - cw) / 2.0 / a0;
        const double b1 = (high ? -(1.0 + cw) : 1.0 - cw) / a0;
        const double a1 = -2.0 * cw / a0, a2 = (1.0 - alpha) / a0;
        for (int pass = 0; pass < 2; ++pass) {
            double z1 = 0.0, z2 = 0.0;
            for (float& s : x) {
                const double in = s, y = b0 * in + z1;
                z1 = b1 * in - a1 * y + z2;
                z2 = b0 * in - a2 * y;
                s = static_cast<float>(y);
            }
        }
    };
    if (highPass > 0.0) run(highPass, true);
    if (lowPass > 0.0) run(lowPass, false);
    return {x.begin() + static_cast<ptrdiff_t>(preRoll), x.end()};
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

TEST(BandFilterSegment, GivesThePlainSectionBySectionValuesBitForBit) {
    // Noise with a low tone under it: every section has work to do.
    const uint32_t rate = 11025;
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    std::vector<float> channel = sine(90.0, 0.4, rate, 2 * rate, 1)[0];
    for (float& v : channel) v += noise(rng);
    struct Segment {
        size_t start, count;
    };
    const Segment segments[] = {
        {rate, 3000},           // a whole pre-roll
        {500, 800},             // a pre-roll cut short by the start
        {0, 400},               // no pre-roll at all
        {2 * rate - 700, 1500}, // runs past the end of the channel
        {2 * rate + 1000, 300}, // starts past the end, its pre-roll inside
        {1234, 77},
    };
    const std::pair<double, double> bands[] = {{200.0, 2000.0}, {0.0, 200.0}, {200.0, 0.0}, {0, 0}};
    const auto same = [](const std::vector<float>& got, const std::vector<float>& want) {
        if (got.size() != want.size()) return false;
        for (size_t i = 0; i < got.size(); ++i)
            if (std::bit_cast<uint32_t>(got[i]) != std::bit_cast<uint32_t>(want[i])) return false;
        return true;
    };
    for (const auto [highPass, lowPass] : bands)
        for (size_t k = 0; k < std::size(segments); ++k) {
            const Segment& a = segments[k];
            const auto want = plainBandFilter(channel, a.start, a.count, rate, highPass, lowPass);
            EXPECT_TRUE(
                same(bandFilterSegment(channel, a.start, a.count, rate, highPass, lowPass), want))
                << a.start << ", " << highPass << "-" << lowPass << " Hz";
            // Two at once, one in each lane, whatever their pre-rolls and lengths.
            const Segment& b = segments[(k + 1) % std::size(segments)];
            const auto pair = bandFilterSegments(channel, {a.start, b.start}, {a.count, b.count},
                                                 rate, highPass, lowPass);
            EXPECT_TRUE(same(pair[0], want)) << a.start << " with " << b.start;
            EXPECT_TRUE(
                same(pair[1], plainBandFilter(channel, b.start, b.count, rate, highPass, lowPass)))
                << b.start << " with " << a.start;
        }
}
