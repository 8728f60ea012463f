// The many-at-a-time logarithms give std::log10's values bit for bit, over the whole range of
// doubles, around 1 (where the library switches method), on every interval of its table, and on
// values that are no normal positive number; for any count, not only whole groups of eight.
#include "analysis/exact_log10.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

using quillbarrow::analysis::log10InPlace;

namespace {

// The index of the first value whose logarithm differs from std::log10's, or −1.
long firstMismatch(const std::vector<double>& values) {
    std::vector<double> got = values;
    log10InPlace(got.data(), got.size());
    for (size_t n = 0; n < values.size(); ++n)
        if (std::bit_cast<uint64_t>(got[n]) != std::bit_cast<uint64_t>(std::log10(values[n])))
            return static_cast<long>(n);
    return -1;
}

} // namespace

TEST(ExactLog10, MatchesTheLibraryBitForBit) {
    std::mt19937_64 random(7);
    struct Case {
        const char* name;
        std::vector<double> values;
    };
    std::vector<Case> cases(4);
    cases[0].name = "any bits of a positive double";
    for (int n = 0; n < 400000; ++n)
        cases[0].values.push_back(std::bit_cast<double>(random() >> 1));
    cases[1].name = "around 1";
    std::uniform_real_distribution<double> nearOne(0.85, 1.15);
    for (int n = 0; n < 200000; ++n) cases[1].values.push_back(nearOne(random));
    cases[2].name = "the spectra's range";
    std::uniform_real_distribution<double> power(-13.0, 8.0);
    for (int n = 0; n < 400000; ++n) cases[2].values.push_back(std::pow(10.0, power(random)));
    cases[3].name = "edges";
    const double big = std::numeric_limits<double>::max();
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double normal = std::numeric_limits<double>::min();
    for (double v :
         {0.0, -0.0, -1.0, 1.0, 2.0, 0.5, 10.0, 1e-12, big, tiny, normal, normal / 3.0,
          std::nextafter(1.0, 0.0), std::nextafter(1.0, 2.0), 0.9375, 1.0625,
          std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
          std::numeric_limits<double>::quiet_NaN()})
        for (int copy = 0; copy < 8; ++copy) cases[3].values.push_back(v * (1.0 + copy * 0.25));
    for (const auto& c : cases) EXPECT_EQ(firstMismatch(c.values), -1) << c.name;

    // Counts that leave values after the last group of eight.
    for (size_t count : {0u, 1u, 7u, 9u, 23u}) {
        std::vector<double> values(cases[2].values.begin(), cases[2].values.begin() + count);
        EXPECT_EQ(firstMismatch(values), -1) << count;
    }
}
