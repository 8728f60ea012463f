// The power curve keeps only the sums of its last window: every window, at the curve's ends
// and wider than the curve itself, still reads the same sums as one kept for every frame.
#include "scan/level/level_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace quillbarrow::scan;

namespace {

// The curve as the sums of power before every frame give it.
std::vector<float> fromAllSums(const std::vector<float>& level, size_t window) {
    const size_t n = level.size();
    window = std::max<size_t>(1, window);
    std::vector<double> before(n + 1, 0.0);
    for (size_t i = 0; i < n; ++i)
        before[i + 1] = before[i] + std::pow(10.0, static_cast<double>(level[i]) / 10.0);
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) {
        const size_t a = i > window / 2 ? i - window / 2 : 0;
        const size_t b = std::min(n, a + window);
        const double mean = (before[b] - before[a]) / static_cast<double>(b - a);
        out[i] = static_cast<float>(10.0 * std::log10(std::max(mean, 1e-12)));
    }
    return out;
}

} // namespace

TEST(PowerMeanCurve, EveryWindowReadsTheSumsOfAllFrames) {
    // Loud hits over quiet rests and a stretch of digital zero: sums of very unequal powers.
    std::vector<float> level(257);
    for (size_t i = 0; i < level.size(); ++i)
        level[i] = i % 9 == 0 ? -3.0f : -40.0f - static_cast<float>(i % 13);
    std::fill(level.begin() + 100, level.begin() + 140, -120.0f);
    for (size_t window : {0, 1, 2, 7, 50, 256, 257, 258, 1000}) {
        const std::vector<float> expected = fromAllSums(level, window);
        const std::vector<float> curve = powerMeanCurve(level, window);
        ASSERT_EQ(curve.size(), expected.size()) << window;
        for (size_t i = 0; i < curve.size(); ++i)
            ASSERT_EQ(curve[i], expected[i]) << "window " << window << " frame " << i;
    }
    EXPECT_TRUE(powerMeanCurve({}, 10).empty());
    EXPECT_EQ(powerMeanCurve({-6.0f}, 5), fromAllSums({-6.0f}, 5));
}
