// The loop detector's cycle correlations: summing many lags side by side gives, bit for bit, the
// correlation of each lag on its own, so the loops found do not change with how they are summed.
#include "scan/loop/strided_correlation.h"

#include "support/same_bits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace quillbarrow::scan;
using testaudio::sameBits;

TEST(StridedCorrelation, LagsSummedTogetherMatchEachLagAloneBitForBit) {
    std::mt19937 random(7);
    std::normal_distribution<float> normal(0.0f, 0.3f);
    std::vector<float> signal(20000);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = static_cast<float>(std::sin(0.013 * static_cast<double>(i))) + normal(random);
    struct Case {
        size_t count, stride;
        ptrdiff_t firstLag;
        size_t lagStep, lags;
    };
    const Case cases[] = {
        {4001, 3, -22, 2, 23},   // cycle alignment: every third point, even lags
        {2205, 3, -233, 1, 467}, // loop start: every lag
        {4000, 1, -5, 1, 11},    // every point
        {997, 4, -9, 3, 7},      // other strides and steps
        {7, 3, 0, 2, 5},         // three points
        {2, 3, 0, 1, 4},         // one point: no correlation
        {1000, 2, -3, 2, 1},     // a single lag
    };
    const float* x = signal.data() + 6000;
    for (const auto& c : cases) {
        const float* y = signal.data() + 9000;
        const SideSums xs = sideSums(x, c.count, c.stride);
        std::vector<double> got(c.lags);
        correlationsAtLags(xs, x, y, c.count, c.stride, c.firstLag, c.lagStep, c.lags, got.data());
        for (size_t k = 0; k < c.lags; ++k) {
            const double want = correlationWith(
                xs, x, y + c.firstLag + static_cast<ptrdiff_t>(k * c.lagStep), c.count, c.stride);
            ASSERT_TRUE(sameBits(got[k], want)) << c.count << " lag " << k;
        }
    }
    // A flat side gives 0 at every lag.
    const std::vector<float> flat(3000, 0.5f);
    const SideSums fs = sideSums(flat.data(), 1000, 3);
    std::vector<double> got(9, 1.0);
    correlationsAtLags(fs, flat.data(), x, 1000, 3, -4, 1, 9, got.data());
    for (double r : got) EXPECT_EQ(r, 0.0);
}

// Several sides against one in a single pass: each as correlation() gives it on its own.
TEST(StridedCorrelation, SidesTakenTogetherMatchEachAloneBitForBit) {
    std::mt19937 random(5);
    std::normal_distribution<float> normal(0.0f, 0.5f);
    std::vector<float> signal(12000);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = static_cast<float>(std::sin(0.021 * static_cast<double>(i))) + normal(random);
    const float* x = signal.data() + 1000;
    const float* ys[] = {signal.data() + 5984, signal.data() + 6000, signal.data() + 6016, x,
                         signal.data() + 7,    signal.data() + 7001};
    // Counts that leave an even and an odd number of points, one point, none.
    for (const size_t count : {4001ul, 3997ul, 4ul, 1ul, 0ul})
        for (const size_t stride : {4ul, 3ul, 1ul})
            for (size_t n = 0; n <= std::size(ys); ++n) {
                std::vector<double> got(n, 9.0);
                correlations(x, ys, n, count, stride, got.data());
                for (size_t k = 0; k < n; ++k)
                    ASSERT_TRUE(sameBits(got[k], correlation(x, ys[k], count, stride)))
                        << count << " / " << stride << ", side " << k << " of " << n;
            }
}

// Giving up early on cycles that cannot reach the least correlation must never give up on a
// pair one of whose lags does reach it, and must otherwise give every lag bit for bit.
TEST(StridedCorrelation, GivingUpEarlyNeverMissesALagThatReachesTheLeast) {
    std::mt19937 random(11);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> x(30000), noise(30000);
    for (auto& v : x) v = normal(random);
    for (auto& v : noise) v = normal(random);
    constexpr size_t kCount = 20000, kStride = 3, kLags = 45;
    constexpr ptrdiff_t kFirstLag = -22, kShift = 7;
    int gaveUp = 0;
    // The second side: the first shifted by 7 samples, under noise from none to all, the noise
    // loudest at the end (where the points are taken last) or at the start; and both sides far
    // off zero (a mean that outweighs the spread, where sums lose the most digits).
    for (const float offset : {0.0f, 1000.0f})
        for (const double noiseShare : {0.0, 0.1, 0.25, 0.4, 0.6, 0.8, 1.0})
            for (const bool noisyEnd : {true, false}) {
                std::vector<float> y(x.size(), offset);
                for (size_t i = 0; i + kShift < y.size(); ++i) {
                    const double along = static_cast<double>(i) / kCount;
                    const double share =
                        std::min(1.0, noiseShare * 2.0 * (noisyEnd ? along : 1.0 - along));
                    y[i + kShift] =
                        offset + static_cast<float>((1.0 - share) * x[i] + share * noise[i]);
                }
                std::vector<float> shifted(x);
                for (float& v : shifted) v += offset;
                const float* a = shifted.data() + 100;
                const float* b = y.data() + 100;
                const SideSums as = sideSums(a, kCount, kStride);
                // Every lag, and every other one (their values read in parts, lag step by lag
                // step).
                for (const size_t lagStep : {1, 2}) {
                    const size_t lags = (kLags - 1) / lagStep + 1;
                    std::vector<double> all(lags), got(lags);
                    correlationsAtLags(as, a, b, kCount, kStride, kFirstLag, lagStep, lags,
                                       all.data());
                    const double best = *std::max_element(all.begin(), all.end());
                    for (const double least : {best - 0.05, best, best + 0.02, best + 0.3}) {
                        const bool reaching = correlationsAtLagsReaching(
                            a, b, kCount, kStride, kFirstLag, lagStep, lags, least, got.data());
                        if (least <= best) ASSERT_TRUE(reaching) << noiseShare << " " << least;
                        if (!reaching) {
                            ++gaveUp;
                            continue;
                        }
                        for (size_t k = 0; k < lags; ++k)
                            ASSERT_TRUE(sameBits(got[k], all[k])) << lagStep << " lag " << k;
                    }
                }
            }
    // Pairs far from the least are given up on.
    EXPECT_GE(gaveUp, 10);
}

// The coarse check's best of three sides: within 10⁻³ of the exact best and on its side of the
// least, and the exact best itself near the least or where a mean outweighs the spread.
TEST(StridedCorrelation, BestNearTheLeastIsOnTheExactSide) {
    std::mt19937 random(13);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    constexpr size_t kCount = 5001, kStride = 4;
    std::vector<float> x(kCount + 64), noise(kCount + 64);
    for (auto& v : x) v = normal(random);
    for (auto& v : noise) v = normal(random);
    int exactNearTheLeast = 0;
    for (const float offset : {0.0f, 1000.0f})
        for (double share = 0.0; share <= 1.0; share += 0.05) {
            std::vector<float> a(x), y(x.size());
            for (size_t i = 0; i < y.size(); ++i) {
                a[i] += offset;
                y[i] = offset + static_cast<float>((1.0 - share) * x[i] + share * noise[i]);
            }
            const float* ys[] = {y.data() + 16, y.data() + 32, y.data()};
            double exact[3];
            correlations(a.data(), ys, 3, kCount, kStride, exact);
            const double best = *std::max_element(std::begin(exact), std::end(exact));
            for (const double least : {0.6, best, best + 5e-4, best - 0.01}) {
                const double got = bestCorrelationNear(a.data(), ys, 3, kCount, kStride, least);
                EXPECT_NEAR(got, best, 1e-3) << offset << " " << share;
                EXPECT_EQ(got >= least, best >= least) << offset << " " << share << " " << least;
                if (std::abs(best - least) <= 1e-3 || offset != 0.0f) {
                    EXPECT_TRUE(sameBits(got, best)) << offset << " " << share << " " << least;
                    ++exactNearTheLeast;
                }
            }
        }
    EXPECT_GE(exactNearTheLeast, 40);
}
