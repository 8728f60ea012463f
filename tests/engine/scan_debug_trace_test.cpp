// The timing-jump locator's trace. The switch is read once per process, so this file holds the
// one test that sets it.
#include "scan/timing_jump/timing_jump_locator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>

using namespace quillbarrow;

TEST(LocatorTrace, WrittenToStandardErrorWhenTheVariableIsSet) {
    ::setenv("MORROWDALE_SCAN_DEBUG", "", 1); // any value, even an empty one
    std::vector<float> mix(60 * kAnalysisRate, 0.0f);
    for (double t = 0.25; t < 60.0; t += 0.5) {
        const auto first =
            static_cast<size_t>(std::llround((t >= 30.1 ? t + 0.04 : t) * kAnalysisRate));
        for (size_t i = 0; i < kAnalysisRate / 5 && first + i < mix.size(); ++i) {
            const double s = static_cast<double>(i) / kAnalysisRate;
            mix[first + i] += static_cast<float>(0.8 * std::exp(-s / 0.05) *
                                                 std::sin(2.0 * std::numbers::pi * 60.0 * s));
        }
    }
    testing::internal::CaptureStderr();
    const auto jump = scan::locateTimingJump({mix}, kAnalysisRate, 26.0, 34.0, 120.0);
    const std::string trace = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(jump.located);
    // The bar measured over both sides, then the step and the onset read across whole bars.
    EXPECT_EQ(trace.rfind("   cycle ", 0), 0u) << trace;
    EXPECT_NE(trace.find("locate [26.00, 34.00] across bars: step +40."), std::string::npos)
        << trace;
    EXPECT_NE(trace.find(" at 30.2"), std::string::npos) << trace;
}
