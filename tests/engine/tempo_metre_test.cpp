#include "analysis/tempo_bar_placement.h"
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
// speed, and a half-time groove (one snare a bar) is counted at the fast tempo. A kick on one and
// three with a snare between on three beats of four is read at the beat it plays, although at
// half that tempo the kicks fall on every beat.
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
        {"kick on one and three, snare on two", 140.0, "x.......x.......", "....x...........",
         "..x...x...x...x."},
        {"kick on one and three, snare on four", 150.0, "x.......x.......", "............x...",
         "..x...x...x...x."},
    };
    for (const Case& c : cases) {
        const auto audio = groove(c.bpm, c.kicks, c.snares, c.hats, 30.0);
        EXPECT_NEAR(tempo::estimate(audio).bpm, c.bpm, 0.02 * c.bpm) << c.what;
    }
}

// Where kicks and snares fall on two beats: at a backbeat's own tempo the snare stands alone on
// every other beat with the kick between; read at half that tempo the snare falls on every beat,
// read at twice it the kick lands on the snare's beat as often as between. Four on the floor
// with a clap never takes turns.
TEST(TempoMetre, KicksAndSnaresTakeTurnsOnlyAtTheBackbeatsTempo) {
    constexpr size_t kFrames = 1400;
    constexpr double kBeat = 15.0; // frames: 172 BPM
    std::vector<float> snares(kFrames, 0.0f), kicks(kFrames, 0.0f), floor(kFrames, 0.0f);
    // Drum & bass: kick on one and after three, snare on two and four.
    for (double bar = 5.0; bar + 4.0 * kBeat < double(kFrames); bar += 4.0 * kBeat) {
        kicks[size_t(bar)] = 1.0f;
        kicks[size_t(bar + 2.5 * kBeat)] = 0.8f;
        snares[size_t(bar + kBeat)] = 1.0f;
        snares[size_t(bar + 3.0 * kBeat)] = 1.0f;
        for (int b = 0; b < 4; ++b) floor[size_t(bar + b * kBeat)] = 1.0f;
    }
    std::vector<float> drums(kFrames, 0.0f);
    for (size_t i = 0; i < kFrames; ++i) drums[i] = kicks[i] + snares[i];
    EXPECT_GT(tempo::barPlacement(kicks, snares, drums, kBeat).turns(), 0.8);
    EXPECT_LT(tempo::barPlacement(kicks, snares, drums, 2.0 * kBeat).turns(), 0.3);
    EXPECT_LT(tempo::barPlacement(kicks, snares, drums, kBeat / 2.0).turns(), 0.3);
    EXPECT_LT(tempo::barPlacement(floor, snares, drums, kBeat).turns(), 0.3);
    EXPECT_DOUBLE_EQ(tempo::backbeatPeriod(kicks, snares, drums, 2.0 * kBeat, 12.0, 52.0), kBeat);
    EXPECT_EQ(tempo::backbeatPeriod(floor, snares, drums, kBeat, 12.0, 52.0), 0.0);

    // Nothing to read gives nothing, never a crash.
    EXPECT_EQ(tempo::barPlacement({}, {}, {}, kBeat).turns(), 0.0);
    for (const double beat : {0.0, std::nan(""), HUGE_VAL, double(kFrames), -kBeat})
        EXPECT_EQ(tempo::barPlacement(kicks, snares, drums, beat).turns(), 0.0) << beat;
    EXPECT_EQ(tempo::backbeatPeriod(kicks, snares, drums, std::nan(""), 12.0, 52.0), 0.0);
    EXPECT_EQ(tempo::backbeatPeriod(kicks, snares, drums, kBeat, 0.0, 52.0), 0.0);
}
