// The scan's copy of the mix: every sample kept bit for bit except the damaged ones, which read
// as silence, across the blocks the zeroing is shared out in; and the window tempos that come
// with it, always those of the copy.
#include "analysis/chunked_work.h"
#include "analysis/tempo_estimation.h"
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

TEST(ScanInput, WindowTemposAreThoseOfTheCopyWhetherOrNotTheMixIsDamaged) {
    // Two 30-s windows of clicks at 120 BPM; then the same with damaged samples, whose tempos
    // must be those of the cleaned copy.
    std::vector<float> mix(static_cast<size_t>(61 * kAnalysisRate), 0.0f);
    for (size_t beat = 0; beat * kAnalysisRate / 2 < mix.size(); ++beat)
        for (size_t i = 0; i < 200 && beat * kAnalysisRate / 2 + i < mix.size(); ++i)
            mix[beat * kAnalysisRate / 2 + i] = 0.8f * std::exp(-0.02f * static_cast<float>(i));
    const auto expected = [](std::span<const float> mono) {
        std::vector<double> bpm;
        for (const auto& s : tempo::estimateSegments(mono, 30.0)) bpm.push_back(s.bpm);
        return bpm;
    };
    const auto clean = scan::prepareScanInput(mix, 30.0);
    EXPECT_EQ(clean.mono, mix);
    ASSERT_EQ(clean.segmentTempos.size(), 2u);
    EXPECT_NEAR(clean.segmentTempos[0], 120.0, 1.0);
    EXPECT_EQ(clean.segmentTempos, expected(mix));

    for (size_t i = 1000; i < mix.size(); i += 4000)
        mix[i] = std::numeric_limits<float>::quiet_NaN();
    const auto damaged = scan::prepareScanInput(mix, 30.0);
    EXPECT_EQ(damaged.mono, scan::scanInputCopy(mix));
    EXPECT_EQ(damaged.segmentTempos, expected(damaged.mono));
}
