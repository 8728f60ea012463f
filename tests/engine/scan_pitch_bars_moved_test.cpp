// The bars either side of a bend: a record that lost time plays the bars after it as those before
// it, moved by the time lost; a grid that read a move where the music did not move finds bars
// that line up only where they were.
#include "scan/pitch_dip/pitch_bars_moved.h"
#include "support/varied_bars.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace quillbarrow;
using namespace quillbarrow::scan;

namespace {

constexpr uint32_t kRate = 11025;
constexpr double kBeat = 0.5; // 120 BPM
constexpr double kBendFrom = 14.0, kBendTo = 14.3;

// A bar of hits (beats in quarters: kicks on the beats, lighter hits off them) over `seconds`;
// from `kBendTo` on, everything plays `late` seconds later.
Channel bars(double seconds, double late) {
    const double hits[][2] = {{0.0, 1.0}, {1.0, 0.6}, {1.75, 0.8},
                              {2.0, 1.0}, {3.0, 0.6}, {3.5, 0.5}};
    Channel out(static_cast<size_t>(seconds * kRate), 0.0f);
    uint32_t noise = 12345;
    for (double bar = 0.0; bar < seconds; bar += 4.0 * kBeat)
        for (const auto& hit : hits) {
            double at = bar + hit[0] * kBeat;
            if (at >= kBendTo) at += late;
            const auto first = static_cast<size_t>(at * kRate);
            for (size_t i = 0; i < static_cast<size_t>(0.08 * kRate) && first + i < out.size();
                 ++i) {
                noise = noise * 1664525u + 1013904223u;
                const double n = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
                const double t = static_cast<double>(i) / kRate;
                out[first + i] +=
                    static_cast<float>(hit[1] * std::exp(-t * 40.0) *
                                       (0.6 * std::sin(2.0 * M_PI * 70.0 * t) + 0.4 * n));
            }
        }
    return out;
}

BarsAcross across(const Channel& audio, double late) {
    return barsAcross(PlanarChannels{audio}, kRate, kBendFrom, kBendTo, kBeat, late, 8.0, 0.2);
}

} // namespace

TEST(PitchBarsMoved, BarsLineUpOnlyWhereTheMusicMoved) {
    struct Case {
        const char* what;
        double played, asked;
        bool disagrees;
    };
    const Case cases[] = {
        {"record lost 120 ms, grids say so", 0.12, 0.12, false},
        {"record lost 40 ms, grids say so", 0.04, 0.04, false},
        {"nothing moved, grids read 110 ms", 0.0, 0.11, true},
        {"nothing moved, grids read 40 ms", 0.0, 0.04, true},
        {"moved early by a sixth of a beat, grids read it late", -0.08, 0.08, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BarsAcross b = across(bars(30.0, c.played), c.asked);
        ASSERT_TRUE(b.valid);
        EXPECT_EQ(barsDisagreeWithMove(b), c.disagrees) << b.atMove << " " << b.atRest;
    }
}

TEST(PitchBarsMoved, TooLittleMusicSaysNothing) {
    // Sides shorter than two bars, no audio, no beat: nothing is folded and nothing disagrees.
    const Channel shortAudio = bars(16.0, 0.1);
    const BarsAcross cut = across(shortAudio, 0.1);
    EXPECT_FALSE(cut.valid);
    EXPECT_FALSE(barsDisagreeWithMove(cut));
    EXPECT_FALSE(barsAcross({}, kRate, kBendFrom, kBendTo, kBeat, 0.1, 8.0, 0.2).valid);
    const Channel audio = bars(30.0, 0.1);
    EXPECT_FALSE(barsAcross({audio}, kRate, kBendFrom, kBendTo, 0.0, 0.1, 8.0, 0.2).valid);
    EXPECT_FALSE(
        barsAcross({audio}, kRate, kBendFrom, kBendTo, kBeat, std::nan(""), 8.0, 0.2).valid);
    const Channel silent(30 * kRate, 0.0f);
    EXPECT_FALSE(barsDisagreeWithMove(across(silent, 0.1)));
}

TEST(PitchBarsMoved, TheBarsFoldedOnTheirOwnTellHowMuchLaterTheMusicPlays) {
    // Read at a tempo hint a little off, as a window tempo may be: the bars find their own period.
    struct Case {
        const char* what;
        double played; // s later from the bend on
        double lateMs; // NaN: nothing read
    };
    const Case cases[] = {
        {"record lost 34 ms", 0.034, 34.0},
        {"record lost 120 ms", 0.12, 120.0},
        {"record gained 50 ms", -0.05, -50.0},
        {"nothing moved", 0.0, std::nan("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double late =
            lateAcrossBars({bars(40.0, c.played)}, kRate, kBendFrom, kBendTo, 60.0 / kBeat * 1.01);
        if (std::isnan(c.lateMs))
            EXPECT_TRUE(std::isnan(late)) << late;
        else
            EXPECT_NEAR(late, c.lateMs, 2.0);
    }
    EXPECT_TRUE(std::isnan(lateAcrossBars({}, kRate, kBendFrom, kBendTo, 120.0)));
}

namespace {

constexpr double kVariedBendFrom = 14.0, kVariedBendTo = 14.4;

// testaudio::variedBars with everything from kVariedBendTo on playing `late` seconds later.
Channel variedBarsMoved(double seconds, double late) {
    std::vector<float> out = testaudio::variedBars(seconds);
    const auto moved = static_cast<size_t>(std::round(late * kRate));
    if (moved > 0) {
        const auto bend = static_cast<std::ptrdiff_t>(kVariedBendTo * kRate);
        out.insert(out.begin() + bend, moved, 0.0f);
        out.resize(out.size() - moved);
    }
    return out;
}

} // namespace

TEST(PitchBarsMoved, BandsFoldedAloneReadBarsThatVary) {
    struct Case {
        const char* what;
        double late;   // s
        double lateMs; // NaN: nothing read
    };
    const double none = std::nan("");
    const Case cases[] = {
        {"record lost 20 ms", 0.02, 20.0},
        {"record lost 34 ms", 0.034, 34.0},
        {"nothing moved", 0.0, none},
        // The off-beat hits fold onto the beats as well as the beats do.
        {"moved half a beat", 30.0 / testaudio::kVariedBarsBpm, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Channel audio = variedBarsMoved(40.0, c.late);
        const PlanarChannels channels{audio};
        // Whole bars repeat too loosely here to be read across.
        EXPECT_TRUE(std::isnan(lateAcrossBars(channels, kRate, kVariedBendFrom, kVariedBendTo,
                                              testaudio::kVariedBarsBpm)));
        const double late = lateAcrossBandFolds(channels, kRate, kVariedBendFrom, kVariedBendTo,
                                                testaudio::kVariedBarsBpm);
        if (std::isnan(c.lateMs))
            EXPECT_TRUE(std::isnan(late)) << late;
        else
            EXPECT_NEAR(late, c.lateMs, 3.0);
    }
    EXPECT_TRUE(std::isnan(lateAcrossBandFolds({}, kRate, kVariedBendFrom, kVariedBendTo, 128.0)));
}
