// Platter and jog touches: short bends of the whole spectrum that return to pitch.
#include "scan/touch_detector.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace quillbarrow;
using namespace quillbarrow::scan;

namespace {

struct Bend {
    double start;
    double seconds;
    double cents;
};

// A sustained chord (C, E, G with four partials each) over a little noise, bent in pitch as a
// whole over the given stretches.
std::vector<float> bentChord(double seconds, const std::vector<Bend>& bends,
                             bool withKicks = false) {
    const size_t n = static_cast<size_t>(seconds * kAnalysisRate);
    auto out = testaudio::noise(0.01, n, 1, 21)[0];
    // Optionally a 60 Hz kick every half second, untouched by the bends.
    for (size_t first = kAnalysisRate / 4; withKicks && first < n; first += kAnalysisRate / 2)
        for (size_t i = 0; i < kAnalysisRate / 5 && first + i < n; ++i) {
            const double t = static_cast<double>(i) / kAnalysisRate;
            out[first + i] += static_cast<float>(0.8 * std::exp(-t / 0.05) *
                                                 std::sin(2.0 * std::numbers::pi * 60.0 * t));
        }
    for (double hz : {261.63, 329.63, 392.0}) {
        double phase = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / kAnalysisRate;
            double ratio = 1.0;
            for (const auto& b : bends)
                if (t >= b.start && t < b.start + b.seconds)
                    ratio = std::pow(2.0, b.cents / 1200.0);
            phase += 2.0 * std::numbers::pi * hz * ratio / kAnalysisRate;
            double v = 0.0;
            for (int h = 1; h <= 4; ++h) v += std::sin(h * phase) / h;
            out[i] += static_cast<float>(0.1 * v);
        }
    }
    return out;
}

Findings dips(const std::vector<float>& x, const std::vector<double>& tempos = {}) {
    Findings found;
    findPitchDips({x}, kAnalysisRate, Options{}, found, nullptr, tempos, 2);
    return found;
}

} // namespace

TEST(PitchDips, ABendThatReturnsIsReported) {
    const auto found = dips(bentChord(20.0, {{10.0, 0.2, 50.0}}));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, kPitchDip);
    EXPECT_NEAR(found[0].start, 10.0, 0.1);
    EXPECT_NEAR(found[0].end, 10.2, 0.1);
    EXPECT_NEAR(found[0].confidence, 0.5, 0.05);
    EXPECT_EQ(found[0].note.rfind("whole spectrum rose ", 0), 0u) << found[0].note;
    EXPECT_EQ(found[0].magnitude, 0.0);

    const auto fell = dips(bentChord(20.0, {{10.0, 0.2, -80.0}}));
    ASSERT_EQ(fell.size(), 1u);
    EXPECT_EQ(fell[0].note.rfind("whole spectrum fell ", 0), 0u) << fell[0].note;
    EXPECT_NEAR(fell[0].confidence, 0.8, 0.05);
}

// Frames are 551 samples apart, not 50 ms: six minutes in, counting 50 ms a frame would place
// the dip 0.16 s late.
TEST(PitchDips, PlacedOnTheFramesOwnTimeBase) {
    const auto found = dips(bentChord(360.0, {{350.0, 0.2, -80.0}}));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0].start, 350.0, 0.06);
    EXPECT_NEAR(found[0].end, 350.2, 0.06);
}

TEST(PitchDips, WithoutTimingOrLevelChangeItIsLikelyAnEffect) {
    // The beats land where they did and the level holds.
    const auto found = dips(bentChord(20.0, {{10.0, 0.2, 50.0}}, true), {120.0});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_LE(found[0].confidence, 0.55);
    // The suffix is cut where the 96-byte note buffer ends.
    EXPECT_EQ(found[0].note, "whole spectrum rose 50 cents for 200 ms — timing and level "
                             "unchanged: likely the track's own ");
}

TEST(PitchDips, WhatIsNotATouch) {
    struct Case {
        const char* what;
        std::vector<Bend> bends;
        double seconds;
    };
    const Case cases[] = {
        {"no bend", {}, 20.0},
        {"a key change, not a bend", {{10.0, 0.2, 300.0}}, 20.0},
        {"longer than 650 ms", {{10.0, 1.0, 50.0}}, 20.0},
        {"three bends within 10 s", {{6.0, 0.2, 60.0}, {10.0, 0.2, 60.0}, {14.0, 0.2, 60.0}}, 20.0},
        {"a mix under 10 s", {{5.0, 0.2, 60.0}}, 9.9},
    };
    for (const auto& c : cases) EXPECT_TRUE(dips(bentChord(c.seconds, c.bends)).empty()) << c.what;
}
