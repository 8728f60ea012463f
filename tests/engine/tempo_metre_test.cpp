#include "analysis/tempo_estimation.h"
#include "analysis/tempo_metre.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

using namespace quillbarrow;

namespace {

constexpr double kRate = 11025.0;
constexpr double kTau = 2.0 * std::numbers::pi;

// A drum kit whose kick and snare overlap below 200 Hz, as produced ones do: the kick falls from
// 150 Hz to 50 Hz within 30 ms, the snare's body rings at 180 Hz under a burst of noise above
// 1 kHz. The hat is noise above 3 kHz.
struct Kit {
    std::vector<float> kick, snare, hat;
};

Kit makeKit() {
    Kit k;
    uint32_t seed = 12345;
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 23) - 1.0;
    };
    double phase = 0.0;
    for (int i = 0; i < int(0.4 * kRate); ++i) {
        const double t = i / kRate;
        phase += kTau * (50.0 + 100.0 * std::exp(-t / 0.03)) / kRate;
        k.kick.push_back(float(0.9 * std::sin(phase) * std::exp(-t / 0.15)));
    }
    // Noise high-passed by a first difference twice: most of its energy lies above 1 kHz.
    double a = 0.0, b = 0.0;
    for (int i = 0; i < int(0.3 * kRate); ++i) {
        const double t = i / kRate;
        const double x = noise(), d1 = x - a, d2 = d1 - b;
        a = x, b = d1;
        k.snare.push_back(float(0.25 * d2 * std::exp(-t / 0.08) +
                                0.5 * std::sin(kTau * 180.0 * t) * std::exp(-t / 0.05)));
    }
    a = b = 0.0;
    for (int i = 0; i < int(0.05 * kRate); ++i) {
        const double x = noise(), d1 = x - a, d2 = d1 - b;
        a = x, b = d1;
        k.hat.push_back(float(0.06 * d2 * std::exp(-i / kRate / 0.01)));
    }
    return k;
}

// `seconds` of a one-bar pattern of sixteenth steps ('x' a hit) looped at `bpm`.
std::vector<float> groove(double bpm, const std::string& kicks, const std::string& snares,
                          const std::string& hats, double seconds) {
    static const Kit kit = makeKit();
    std::vector<float> out(size_t(seconds * kRate), 0.0f);
    const double step = 60.0 / bpm / 4.0;
    for (int x = 0;; ++x) {
        const auto at = size_t(std::lround((0.1 + x * step) * kRate));
        if (at >= out.size()) break;
        auto play = [&](const std::vector<float>& s) {
            for (size_t i = 0; i < s.size() && at + i < out.size(); ++i) out[at + i] += s[i];
        };
        if (kicks[x % 16] == 'x') play(kit.kick);
        if (snares[x % 16] == 'x') play(kit.snare);
        if (hats[x % 16] == 'x') play(kit.hat);
    }
    return out;
}

} // namespace

// The snare of a backbeat falls on every other beat with the kicks between: a syncopated kick
// that leaves the third beat empty (drum & bass) must not halve the tempo although the snare
// bodies ring in the kick band, and a slow backbeat with busy hats must not be doubled. Four on
// the floor with a clap over the kick (on two and four, or once a bar) keeps its tempo at any
// speed, and a half-time groove (one snare a bar) is counted at the fast tempo.
TEST(TempoMetre, BeatFromWhereKicksAndSnaresFall) {
    struct Case {
        const char* what;
        double bpm;
        const char *kicks, *snares, *hats;
    };
    const Case cases[] = {
        {"two-step drum & bass", 172.0, "x.........x.....", "....x.......x...", "x.x.x.x.x.x.x.x."},
        {"drum & bass, kick before the snare", 174.0, "x.x.......xx....", "....x.......x...",
         "x.x.x.x.x.x.x.x."},
        {"hip-hop", 88.0, "x......x..x.....", "....x.......x...", "xxxxxxxxxxxxxxxx"},
        {"slow four on the floor", 72.0, "x...x...x...x...", "....x.......x...",
         "..x...x...x...x."},
        {"four on the floor", 128.0, "x...x...x...x...", "....x.......x...", "..x...x...x...x."},
        {"fast four on the floor, one clap a bar", 176.0, "x...x...x...x...", "............x...",
         "..x...x...x...x."},
        {"slow four on the floor, one clap a bar", 75.0, "x...x...x...x...", "............x...",
         "..x...x...x...x."},
        {"half-time", 140.0, "x.........x.....", "........x.......", "x.x.x.x.x.x.x.x."},
    };
    for (const Case& c : cases) {
        const auto audio = groove(c.bpm, c.kicks, c.snares, c.hats, 30.0);
        EXPECT_NEAR(tempo::estimate(audio).bpm, c.bpm, 0.02 * c.bpm) << c.what;
    }
}

// Where the kicks and snares of a train fall: a backbeat has its snares alone on the train's
// pulses and the kicks between them; four on the floor has kicks on both.
TEST(TempoMetre, AlternationOfKicksAndSnares) {
    constexpr size_t kFrames = 1400;
    constexpr double kPeriod = 30.0; // frames between snares
    std::vector<float> snares(kFrames, 0.0f), kicks(kFrames, 0.0f), floor(kFrames, 0.0f);
    for (double t = 7.0; t < double(kFrames); t += kPeriod) {
        snares[size_t(t)] = 1.0f;
        if (t + kPeriod / 2.0 < double(kFrames)) kicks[size_t(t + kPeriod / 2.0)] = 1.0f;
        floor[size_t(t)] = 1.0f;
        if (t + kPeriod / 2.0 < double(kFrames)) floor[size_t(t + kPeriod / 2.0)] = 1.0f;
    }
    const tempo::Alternation backbeat = tempo::alternation(kicks, snares, snares, kPeriod);
    EXPECT_GT(backbeat.snaresOn, 0.95);
    EXPECT_LT(backbeat.snaresBetween, 0.05);
    EXPECT_GT(backbeat.kicksBetween, 0.95);
    EXPECT_LT(backbeat.kicksOn, 0.05);

    const tempo::Alternation fourOnTheFloor = tempo::alternation(floor, snares, snares, kPeriod);
    EXPECT_GT(fourOnTheFloor.kicksOn, 0.95);
    EXPECT_GT(fourOnTheFloor.kicksBetween, 0.95);

    // At half the period the snares fall on every other pulse only: no train of their own.
    EXPECT_LT(tempo::alternation(kicks, snares, snares, kPeriod / 2.0).snaresOn, 0.6);

    // Nothing to read gives nothing, never a crash.
    const tempo::Alternation none = tempo::alternation({}, {}, {}, kPeriod);
    EXPECT_EQ(none.snaresOn, 0.0);
    EXPECT_EQ(tempo::alternation(kicks, snares, snares, 0.0).kicksBetween, 0.0);
    EXPECT_EQ(tempo::alternation(kicks, snares, snares, std::nan("")).kicksBetween, 0.0);
    EXPECT_EQ(tempo::alternation(kicks, snares, snares, HUGE_VAL).kicksBetween, 0.0);
    EXPECT_EQ(tempo::alternation(kicks, snares, snares, double(kFrames)).kicksBetween, 0.0);
}
