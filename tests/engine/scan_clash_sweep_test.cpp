// Clashes over a filter sweep: a track swept down while the next comes in on its grid adds no
// phase above 2200 Hz to the music either side; another deck's drums laid off the grid do, its
// kicks alone add far more below, and a deck brought in half a beat out moves the grid.
#include "scan/clash/clash_finding.h"
#include "scan/clash/clash_phases.h"
#include "scan/clash/clash_sweep.h"
#include "support/clash_scenes.h"
#include "support/drum_hits.h"
#include "support/mix_signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

using namespace quillbarrow::scan;

namespace {

using clashscene::kHop;
using clashscene::kRate;
using clashscene::kit::kBpm;
using clashscene::kit::kSeconds;
// The outgoing track is swept down and faded over [kFrom, kTo) while the next comes in.
constexpr double kFrom = 40.0, kTo = 56.0;
constexpr double kClashFrom = 40.0, kClashTo = 52.0;

using Kit = testaudio::DrumKit;

std::vector<float> drums(double from, double to, const Kit& kit, uint32_t seed) {
    std::vector<float> out(static_cast<size_t>(kSeconds * kRate), 0.0f);
    testaudio::addDrumHits(out, kRate, kBpm, from, to, kit, seed);
    return out;
}

// The outgoing track low-passed from 8 kHz down to 150 Hz over the sweep (two one-pole stages)
// and faded over its second half; the incoming one faded in over the first half.
std::vector<float> sweptTransition(const Kit& incoming) {
    std::vector<float> out = drums(0.0, kTo, Kit{}, 12345);
    const std::vector<float> in = drums(kFrom, kSeconds, incoming, 777);
    double y1 = 0.0, y2 = 0.0;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        if (t < kFrom) continue;
        const double u = std::min(1.0, (t - kFrom) / (kTo - kFrom));
        const double hz = 8000.0 * std::pow(150.0 / 8000.0, u);
        const double c = 1.0 - std::exp(-2.0 * std::numbers::pi * hz / kRate);
        y1 += c * (out[i] - y1);
        y2 += c * (y1 - y2);
        out[i] = static_cast<float>(y2 * std::min(1.0, 2.0 * (1.0 - u)) +
                                    in[i] * std::min(1.0, 2.0 * u));
    }
    return out;
}

// One track throughout with another deck's drums laid a third of a beat off over the clash.
std::vector<float> drumsLaidOver() {
    std::vector<float> out = drums(0.0, kSeconds, Kit{}, 12345);
    const std::vector<float> other = drums(kClashFrom, kClashTo, Kit{}.movedBy(1.0 / 3.0), 777);
    for (size_t i = 0; i < out.size(); ++i) out[i] += other[i];
    return out;
}

// A track with hats on every eighth and another deck's kicks alone on its off-beats: the kicks'
// clicks land on the hats and add nothing above 2200 Hz.
std::vector<float> kicksLaidOver() {
    Kit eighths;
    eighths.hat.steps = {0, 2, 4, 6, 8, 10, 12, 14};
    std::vector<float> out = drums(0.0, kSeconds, eighths, 12345);
    const double beat = 60.0 / kBpm;
    for (double t = kClashFrom + beat / 2.0; t < kClashTo; t += beat)
        testaudio::mixdetail::addKick(out, t, 0.8, 0.05);
    return out;
}

// What the clash's confidence became; kDropped where it was taken out.
constexpr double kDropped = -1.0;

double judged(const std::vector<float>& mono, double confidence = 1.0, double from = kClashFrom,
              const std::vector<std::pair<double, double>>* moved = nullptr) {
    const double u = static_cast<double>(kHop) / kRate;
    const auto env = clashOnsetEnvelope({mono}, kRate, kHop);
    const std::vector<double> tempos(4, kBpm);
    Finding clash = clashOver(from, from + 12.0);
    clash.confidence = confidence;
    Findings findings{clash};
    lowerClashesOverSweeps(mono, kRate, kHop, clashRiseHops(kRate, kHop), env, u, tempos, 0.0,
                           kSeconds, 0, findings, moved);
    return findings.empty() ? kDropped : findings.front().confidence;
}

} // namespace

// The same sweep with the audio ending 16 s after the clash: the grid reads the 12 s after it, too
// little for the hats' reading.
std::vector<float> sweptNearTheEnd() {
    std::vector<float> out = sweptTransition(Kit{});
    out.resize(static_cast<size_t>((kClashTo + 16.0) * kRate));
    return out;
}

// A sweep on one grid is lowered, and taken out where the hats keep their grid across it.
TEST(ClashSweep, OnlyASweepOnOneGridIsLoweredOrDropped) {
    struct Case {
        const char* what;
        std::vector<float> mono;
        double confidence;
    };
    Kit other; // another pattern of the style, on the beat
    other.kick.steps = {0, 10, 11};
    const Case cases[] = {
        {"swept out, the next track on the beat", sweptTransition(Kit{}), kDropped},
        {"swept out, another pattern on the beat", sweptTransition(other), kDropped},
        {"swept out, the hats' sides unread", sweptNearTheEnd(), kSweepClashConfidence},
        {"swept out, the next track half a beat out", sweptTransition(Kit{}.movedBy(0.5)), 1.0},
        {"another deck's drums a third of a beat off", drumsLaidOver(), 1.0},
        {"another deck's kicks alone on the off-beats", kicksLaidOver(), 1.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(judged(c.mono), c.confidence) << c.what;
}

TEST(ClashSweep, ClashesAlreadyLowOrUnreadAreLeftAsTheyAre) {
    const auto sweep = sweptTransition(Kit{});
    // At or below the sweep's confidence already.
    EXPECT_DOUBLE_EQ(judged(sweep, 0.25), 0.25);
    // Within a transition whose whole overlap moved the grid half a beat: no sweep on one grid.
    const std::vector<std::pair<double, double>> moved{{kClashFrom - 8.0, kClashTo + 8.0}};
    EXPECT_DOUBLE_EQ(judged(sweep, 1.0, kClashFrom, &moved), 1.0);
    const std::vector<std::pair<double, double>> elsewhere{{kClashTo + 30.0, kClashTo + 60.0}};
    EXPECT_DOUBLE_EQ(judged(sweep, 1.0, kClashFrom, &elsewhere), kDropped);
    // A side before the audio's start: no grid is read across the stretch.
    EXPECT_DOUBLE_EQ(judged(sweep, 1.0, 10.0), 1.0);
    // No audio, no rate, no tempo: nothing read, nothing lowered.
    EXPECT_FALSE(highBandGridAcross({}, kRate, kHop, 3, 0.001, 40.0, 52.0, {kBpm}).read);
    EXPECT_FALSE(highBandGridAcross(sweep, 0, kHop, 3, 0.001, 40.0, 52.0, {kBpm}).read);
    EXPECT_FALSE(highBandGridAcross(sweep, kRate, kHop, 3, 0.001, 40.0, 52.0, {}).read);
    Findings none;
    lowerClashesOverSweeps(sweep, kRate, kHop, 3, {}, 0.001, {kBpm}, 0.0, kSeconds, 0, none);
    EXPECT_TRUE(none.empty());
}
