#include "analysis/vector_logs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace quillbarrow;

// Every value's logarithm is std::log10's to within a few units in the last place, and the same
// wherever the value stands: at the end of a span whose length is no multiple of four as in its
// middle, as the mix check's spectra of 589 steps need.
TEST(VectorLogs, EachValueIsItsLogarithmWhereverItStands) {
    std::mt19937 random(5);
    std::uniform_real_distribution<double> exponent(-13.0, 3.0);
    std::vector<double> values(589);
    for (double& v : values) v = std::pow(10.0, exponent(random));
    values[0] = 1.0;
    values[1] = 1e-12;
    for (const size_t length :
         {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{7}, size_t{589}}) {
        std::vector<double> logs(values.begin(), values.begin() + length);
        log10Each(logs);
        for (size_t i = 0; i < length; ++i) {
            const double want = std::log10(values[i]);
            ASSERT_NEAR(logs[i], want, 1e-15 * std::max(1.0, std::abs(want))) << length << " " << i;
            // The same value placed first in a span of eight gives the same bits.
            std::vector<double> alone(8, values[i]);
            log10Each(alone);
            ASSERT_EQ(logs[i], alone[0]) << length << " " << i;
        }
    }
    std::vector<double> one{1.0};
    log10Each(one);
    EXPECT_EQ(one[0], 0.0);
}
