// A quiet stretch that still holds a held note is music; digital zero and a noise floor are not.
#include "scan/level/level_tones.h"
#include "scan/levels_stage/levels_stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <numbers>
#include <random>
#include <string>
#include <vector>

using namespace quillbarrow;
using namespace quillbarrow::scan;

namespace {

constexpr uint32_t kRate = 11025;
constexpr double kTau = 2.0 * std::numbers::pi;

// A chord of `hz` with a slow swell, about `db` dBFS, and white noise `noiseDb` dBFS under it.
std::vector<float> pad(double seconds, double db, double noiseDb, uint32_t seed = 5,
                       std::initializer_list<double> hz = {174.6, 220.0, 261.6}) {
    std::vector<float> out(static_cast<size_t>(seconds * kRate));
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, static_cast<float>(std::pow(10.0, noiseDb / 20.0)));
    const double a = std::pow(10.0, db / 20.0) / 1.7;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double swell = 0.8 + 0.2 * std::sin(kTau * 0.3 * t);
        double x = 0.0;
        for (const double f : hz) x += std::sin(kTau * f * t);
        out[i] = static_cast<float>(a * swell * x) + noise(rng);
    }
    return out;
}

std::vector<float> noiseOnly(double seconds, double db, uint32_t seed = 9) {
    return pad(seconds, -400.0, db, seed);
}

// At 120 BPM: a kick on every beat over a bass note.
void addBeat(std::vector<float>& out) {
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double s = std::fmod(t, 0.5);
        out[i] += static_cast<float>(0.5 * std::exp(-s / 0.06) * std::sin(kTau * 55.0 * s) +
                                     0.05 * std::sin(kTau * 98.0 * t));
    }
}

} // namespace

TEST(LevelTones, AHeldNoteIsOneTheNoiseFloorAndDigitalZeroAreNot) {
    struct Case {
        const char* what;
        std::vector<float> audio;
        double from, to;
        bool tone;
    };
    const Case cases[] = {
        {"quiet pad over a floor", pad(3.0, -55.0, -80.0), 0.5, 2.5, true},
        {"pad a little over the floor", pad(3.0, -60.0, -70.0), 0.0, 3.0, true},
        {"noise floor", noiseOnly(3.0, -60.0), 0.0, 3.0, false},
        {"digital zero", std::vector<float>(3 * kRate, 0.0f), 0.0, 3.0, false},
        {"too short to judge", pad(3.0, -55.0, -80.0), 1.0, 1.2, false},
        {"outside the audio", pad(1.0, -55.0, -80.0), 2.0, 3.0, false},
        {"backwards", pad(3.0, -55.0, -80.0), 2.0, 1.0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(holdsSteadyTone(c.audio, kRate, c.from, c.to), c.tone) << c.what;
    EXPECT_FALSE(holdsSteadyTone(pad(3.0, -55.0, -80.0), 0, 0.0, 3.0));
    EXPECT_FALSE(holdsSteadyTone({}, kRate, 0.0, 3.0));
}

TEST(LevelTones, AQuietBreakdownsPadIsNoSilenceTheFloorIsOne) {
    // Music with a beat, then three seconds under the silence level, then the music again. A pad
    // of its own held under the quiet is the song's breakdown. The noise floor of the chain, a
    // second of digital zero inside the pad, or the music of the bars around turned down under
    // the silence level is the signal lost.
    enum class Quiet { Pad, Floor, PadWithZero, MusicTurnedDown };
    struct Case {
        const char* what;
        Quiet quiet;
    };
    auto music = pad(24.0, -14.0, -80.0, 3);
    addBeat(music);
    const size_t at = 10 * kRate, length = 3 * kRate;
    for (const Case c : {Case{"pad", Quiet::Pad}, Case{"floor", Quiet::Floor},
                         Case{"pad with digital zero", Quiet::PadWithZero},
                         Case{"music turned down", Quiet::MusicTurnedDown}}) {
        auto mix = music;
        if (c.quiet == Quiet::MusicTurnedDown) {
            for (size_t i = at; i < at + length; ++i) mix[i] *= 0.002f;
        } else {
            const auto quiet = c.quiet == Quiet::Floor
                                   ? noiseOnly(3.0, -60.0, 4)
                                   : pad(3.0, -52.0, -85.0, 4, {293.7, 370.0, 440.0});
            std::copy(quiet.begin(), quiet.end(), mix.begin() + static_cast<std::ptrdiff_t>(at));
        }
        if (c.quiet == Quiet::PadWithZero)
            std::fill(mix.begin() + 11 * kRate, mix.begin() + 12 * kRate, 0.0f);
        Findings found;
        findLevelDrops({mix}, kRate, Options{}, found, {120.0});
        std::erase_if(found, [](const Finding& f) { return f.kind != kSilence; });
        if (c.quiet == Quiet::Pad) {
            EXPECT_TRUE(found.empty()) << c.what << ": " << found.front().note;
            continue;
        }
        ASSERT_EQ(found.size(), 1u) << c.what;
        EXPECT_NEAR(found[0].start, 10.0, 0.05) << c.what;
        EXPECT_NEAR(found[0].end, 13.0, 0.05) << c.what;
    }
}
