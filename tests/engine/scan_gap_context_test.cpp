// A gap is the music of the bars around at one gain in every band; a breakdown against the drop
// after it has lost more in some bands than in others.
#include "scan/gap/gap_context.h"

#include "analysis/band_features.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace quillbarrow;
using namespace quillbarrow::scan;

namespace {

constexpr uint32_t kRate = kAnalysisRate;
constexpr double kBar = 2.0; // 120 BPM

// A beat in three bands, each sounding all along (a 60 Hz bass pumped by the kick, a 1 kHz chord
// louder in the bar's first half, 3.5 kHz hats on the off-beats over a ringing ride), each band
// scaled by its gain over [from, to) s.
std::vector<float> beat(double seconds, double from, double to, double lowGain, double midGain,
                        double highGain) {
    std::vector<float> out(static_cast<size_t>(seconds * kRate));
    const double tau = 2.0 * std::numbers::pi;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const bool inside = t >= from && t < to;
        const double inBeat = std::fmod(t, 0.5);
        const double offBeat = std::fmod(t + 0.25, 0.5);
        const double low = (0.15 + 0.35 * std::exp(-inBeat / 0.08)) * std::sin(tau * 60.0 * t);
        const double mid = (std::fmod(t, kBar) < 1.0 ? 0.15 : 0.06) * std::sin(tau * 1000.0 * t);
        const double high = (0.08 + 0.15 * std::exp(-offBeat / 0.03)) * std::sin(tau * 3500.0 * t);
        out[i] =
            static_cast<float>((inside ? lowGain : 1.0) * low + (inside ? midGain : 1.0) * mid +
                               (inside ? highGain : 1.0) * high);
    }
    return out;
}

} // namespace

TEST(GapContext, TheSameMusicAtOneGainInEveryBand) {
    struct Case {
        const char* what;
        double low, mid, high;
        bool gap;
    };
    // 14 dB down in every band; a band 6 dB further down than the others, as the lows of a
    // breakdown set against the drop; and no fall at all.
    const Case cases[] = {{"every band 14 dB down", 0.2, 0.2, 0.2, true},
                          {"the lows 20 dB down, the rest 14", 0.1, 0.2, 0.2, false},
                          {"the highs 20 dB down, the rest 14", 0.2, 0.2, 0.1, false}};
    for (const Case& c : cases) {
        const auto x = beat(60.0, 24.0, 32.0, c.low, c.mid, c.high);
        EXPECT_EQ(sameMusicQuieter({x}, kRate, 24.0, 32.0, kBar), c.gap) << c.what;
    }
    // Music no quieter than the bars around says nothing about a loss.
    const auto same = beat(60.0, 24.0, 32.0, 1.0, 1.0, 1.0);
    EXPECT_FALSE(sameMusicQuieter({same}, kRate, 24.0, 32.0, kBar));
}

TEST(GapContext, NothingToJudgeByIsNoObjection) {
    const auto x = beat(60.0, 24.0, 32.0, 0.1, 0.2, 0.2);
    EXPECT_TRUE(sameMusicQuieter({x}, kRate, 24.0, 32.0, 0.0));
    EXPECT_TRUE(sameMusicQuieter({x}, kRate, 24.0, 32.0, std::nan("")));
    EXPECT_TRUE(sameMusicQuieter({}, kRate, 24.0, 32.0, kBar));
    EXPECT_TRUE(sameMusicQuieter({x}, kRate, 24.0, 24.5, kBar)); // too short to read
}
