// The scan's copy of the mix: every sample kept bit for bit except the damaged ones, which read
// as silence, across the blocks the zeroing is shared out in.
#include "analysis/chunked_work.h"
#include "scan/scan_input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace quillbarrow;

TEST(ScanInput, CopyZeroesOnlyDamagedSamples) {
    using limits = std::numeric_limits<float>;
    // Over two blocks of the zeroing, with a damaged sample on each side of the border and at
    // both ends; the finite extremes (largest, smallest normal, subnormal, −0) must survive.
    std::vector<float> mix(size_t{1} << 21 | 77);
    for (size_t i = 0; i < mix.size(); ++i) mix[i] = std::sin(0.001f * static_cast<float>(i));
    const float kept[] = {limits::max(), -limits::max(), limits::min(), limits::denorm_min(),
                          -0.0f};
    for (size_t k = 0; k < std::size(kept); ++k) mix[1000 + k] = kept[k];
    const size_t border = size_t{1} << 20;
    const std::pair<size_t, float> damaged[] = {{0, limits::quiet_NaN()},
                                                {border - 1, limits::infinity()},
                                                {border, -limits::infinity()},
                                                {mix.size() - 1, -limits::quiet_NaN()}};
    for (const auto& [at, value] : damaged) mix[at] = value;

    const std::vector<float> copy = scan::scanInputCopy(mix);
    ASSERT_EQ(copy.size(), mix.size());
    size_t zeroed = 0;
    for (size_t i = 0; i < mix.size(); ++i) {
        if (!std::isfinite(mix[i])) {
            EXPECT_EQ(copy[i], 0.0f) << i;
            ++zeroed;
        } else {
            EXPECT_EQ(std::memcmp(&copy[i], &mix[i], sizeof(float)), 0) << i;
        }
    }
    EXPECT_EQ(zeroed, std::size(damaged));

    // In place, the same; an empty buffer is no work.
    analysis::zeroDamagedSamples(mix);
    EXPECT_EQ(std::memcmp(copy.data(), mix.data(), mix.size() * sizeof(float)), 0);
    analysis::zeroDamagedSamples({});
    EXPECT_TRUE(scan::scanInputCopy({}).empty());
}
