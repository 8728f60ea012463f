// Clashes whose added onsets lie in the low band alone: a track changing its own low end on its
// grid adds no onsets above 2200 Hz, while another deck's drums laid over it bring their hats.
// The added strength is read against the sides' level, so a stretch that only leaves hits out
// adds nothing.
#include "scan/clash/clash_finding.h"
#include "scan/clash/clash_grid.h"
#include "scan/clash/clash_low_added.h"
#include "scan/clash/clash_phases.h"
#include "support/clash_scenes.h"
#include "support/drum_hits.h"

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
constexpr double kBeat = 60.0 / kBpm;
constexpr double kPi = std::numbers::pi;
constexpr double kHiss = 0.01;
constexpr double kClashFrom = 40.0, kClashTo = 52.0;

using Kit = testaudio::DrumKit;

// A drum track over a quiet hiss (the air of a recording, which a bass note's faint highs do
// not rise above).
std::vector<float> track() {
    std::vector<float> out(static_cast<size_t>(kSeconds * kRate), 0.0f);
    uint32_t seed = 99;
    for (float& x : out) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(kHiss * (static_cast<double>(seed >> 8) / 8388608.0 - 1.0));
    }
    testaudio::addDrumHits(out, kRate, kBpm, 0.0, kSeconds, Kit{}, 12345);
    return out;
}

// The track's bass playing a note a third of a beat after each beat over the clash: a 55 Hz tone
// with a 10 ms rise, its own low end and nothing above 2200 Hz.
std::vector<float> bassMovedOffTheBeat() {
    std::vector<float> out = track();
    for (double t = kClashFrom + kBeat / 3.0; t < kClashTo; t += kBeat) {
        const auto first = static_cast<size_t>(t * kRate);
        for (size_t k = 0; k < static_cast<size_t>(0.2 * kRate); ++k) {
            const double s = static_cast<double>(k) / kRate;
            const double envelope = std::min(1.0, s / 0.01) * std::exp(-s / 0.08);
            out[first + k] += static_cast<float>(0.8 * envelope * std::sin(2 * kPi * 55.0 * s));
        }
    }
    return out;
}

// Another deck's whole kit laid a third of a beat off over the clash.
std::vector<float> drumsLaidOver() {
    std::vector<float> out = track();
    testaudio::addDrumHits(out, kRate, kBpm, kClashFrom, kClashTo, Kit{}.movedBy(1.0 / 3.0), 777);
    return out;
}

double judged(const std::vector<float>& mono, double confidence = 1.0,
              const std::vector<std::pair<double, double>>* supported = nullptr) {
    const double u = static_cast<double>(kHop) / kRate;
    const auto env = clashOnsetEnvelope({mono}, kRate, kHop);
    const std::vector<double> tempos(4, kBpm);
    Finding clash = clashOver(kClashFrom, kClashTo);
    clash.confidence = confidence;
    Findings findings{clash};
    lowerClashesAddingLowsAlone(mono, kRate, kHop, clashRiseHops(kRate, kHop), env, u, tempos, 0.0,
                                kSeconds, 0, findings, supported);
    return findings.front().confidence;
}

// An onset envelope (values 1 ms apart): a pulse of `height` at each beat of [from, to) moved by
// `offset` beats, skipping every other beat when `everyOther`.
void addPulses(std::vector<float>& env, double from, double to, double offset, double height,
               bool everyOther = false) {
    int n = 0;
    for (double t = std::ceil(from / kBeat) * kBeat + offset * kBeat; t < to; t += kBeat, ++n)
        if (!everyOther || n % 2 == 0)
            for (int k = 0; k < 8; ++k)
                env[static_cast<size_t>(t / 0.001) + static_cast<size_t>(k)] +=
                    static_cast<float>(height * (1.0 - k / 8.0));
}

} // namespace

TEST(ClashLowAdded, OnlyOnsetsAddedBelowAloneLowerAClash) {
    struct Case {
        const char* what;
        std::vector<float> mono;
        double confidence;
    };
    const Case cases[] = {
        {"the track's bass moved off the beat", bassMovedOffTheBeat(), kLowsAloneClashConfidence},
        {"another deck's kit a third of a beat off", drumsLaidOver(), 1.0},
        {"the track alone: nothing added for this rule to weigh", track(), 1.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(judged(c.mono), c.confidence) << c.what;
}

TEST(ClashLowAdded, SupportedLowOrUnreadClashesAreLeftAsTheyAre) {
    const auto bass = bassMovedOffTheBeat();
    EXPECT_DOUBLE_EQ(judged(bass, 0.25), 0.25);
    const std::vector<std::pair<double, double>> heard{{kClashFrom + 2.0, kClashFrom + 6.0}};
    EXPECT_DOUBLE_EQ(judged(bass, 1.0, &heard), 1.0);
    const std::vector<std::pair<double, double>> elsewhere{{kClashTo + 30.0, kClashTo + 40.0}};
    EXPECT_DOUBLE_EQ(judged(bass, 1.0, &elsewhere), kLowsAloneClashConfidence);
    // Only clashes from the first given are judged; other kinds are left alone.
    const double u = static_cast<double>(kHop) / kRate;
    const auto env = clashOnsetEnvelope({bass}, kRate, kHop);
    const Finding dropout{kDropout, kClashFrom, kClashTo, 1.0, "dropout"};
    Finding clash = clashOver(kClashFrom, kClashTo);
    clash.confidence = 1.0;
    Findings findings{clash, dropout, clash};
    lowerClashesAddingLowsAlone(bass, kRate, kHop, clashRiseHops(kRate, kHop), env, u,
                                std::vector<double>(4, kBpm), 0.0, kSeconds, 1, findings);
    EXPECT_DOUBLE_EQ(findings[0].confidence, 1.0);
    EXPECT_DOUBLE_EQ(findings[1].confidence, 1.0);
    EXPECT_DOUBLE_EQ(findings[2].confidence, kLowsAloneClashConfidence);
    // No audio, no tempo: nothing read, nothing lowered.
    Findings none{clash};
    lowerClashesAddingLowsAlone({}, kRate, kHop, 3, {}, u, {kBpm}, 0.0, kSeconds, 0, none);
    EXPECT_DOUBLE_EQ(none.front().confidence, 1.0);
    lowerClashesAddingLowsAlone(bass, kRate, kHop, 3, env, u, {}, 0.0, kSeconds, 0, none);
    EXPECT_DOUBLE_EQ(none.front().confidence, 1.0);
}

TEST(ClashLowAdded, AStretchThatLeavesHitsOutAddsNoStrength) {
    // Kicks on the beat and weaker hats on the off-beats; over the stretch every other kick is
    // left out (a half-time bar). Folded against its own mean the stretch weighs its hats more
    // and reads as adding a phase; against the sides' level it adds nothing.
    std::vector<float> env(static_cast<size_t>(kSeconds / 0.001), 0.0f);
    const std::vector<double> tempos(4, kBpm);
    addPulses(env, 0.0, kClashFrom, 0.0, 1.0);
    addPulses(env, kClashFrom, kClashTo, 0.0, 1.0, true);
    addPulses(env, kClashTo, kSeconds, 0.0, 1.0);
    addPulses(env, 0.0, kSeconds, 0.5, 0.5);
    EXPECT_GE(readGridAcross(env, 0.001, kClashFrom, kClashTo, tempos).addedPhases, 0.06);
    EXPECT_NEAR(addedOnsetStrength(env, 0, 0.001, kClashFrom, kClashTo, tempos), 0.0, 1e-9);
    // A pulse a third of a beat off over the stretch adds strength, whatever the gain.
    auto laid = env;
    addPulses(laid, kClashFrom, kClashTo, 1.0 / 3.0, 1.0);
    const double added = addedOnsetStrength(laid, 0, 0.001, kClashFrom, kClashTo, tempos);
    EXPECT_GT(added, 0.06);
    for (float& v : laid) v *= 3.0f;
    EXPECT_NEAR(addedOnsetStrength(laid, 0, 0.001, kClashFrom, kClashTo, tempos), added, 1e-6);
    // Unread: a side before the values' start, no tempo, an empty stretch.
    EXPECT_DOUBLE_EQ(addedOnsetStrength(env, 0, 0.001, 10.0, 22.0, tempos), -1.0);
    EXPECT_DOUBLE_EQ(addedOnsetStrength(env, 0, 0.001, kClashFrom, kClashTo, {}), -1.0);
    EXPECT_DOUBLE_EQ(addedOnsetStrength(env, 0, 0.001, kClashTo, kClashFrom, tempos), -1.0);
}
