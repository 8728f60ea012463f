// The loop detector's cycle correlations: summing many lags side by side gives, bit for bit, the
// correlation of each lag on its own, so the loops found do not change with how they are summed.
#include "scan/strided_correlation.h"

#include "support/same_bits.h"

#include <gtest/gtest.h>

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
