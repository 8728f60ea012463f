// A record plays its own steps of pitch again where its part comes back; a hand on the platter
// bends music the record holds nowhere at that pitch.
#include "scan/pitch_dip/pitch_dip_detector.h"
#include "scan/pitch_dip/pitch_dip_thresholds.h"
#include "scan/pitch_dip/pitch_heard_at_pitch.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

using namespace quillbarrow;
using namespace quillbarrow::scan;

namespace {

struct Step {
    double start;
    double seconds;
    double cents;
};

// A chord (C, E, G, four partials each) that steps by `cents` over each stretch of `steps`, under
// a high note held at pitch all through, over a little noise: the record's own figure where it
// comes again, a hand on the record where it happens once.
std::vector<float> chordWithSteps(double seconds, const std::vector<Step>& steps) {
    const size_t n = static_cast<size_t>(seconds * kAnalysisRate);
    auto out = testaudio::noise(0.01, n, 1, 7)[0];
    const auto voice = [&](double hz, double level, bool moves) {
        double phase = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / kAnalysisRate;
            double ratio = 1.0;
            for (const Step& s : steps)
                if (moves && t >= s.start && t < s.start + s.seconds)
                    ratio = std::pow(2.0, s.cents / 1200.0);
            phase += 2.0 * std::numbers::pi * hz * ratio / kAnalysisRate;
            double v = 0.0;
            for (int h = 1; h <= 4; ++h) v += std::sin(h * phase) / h;
            out[i] += static_cast<float>(level * v);
        }
    };
    for (const double hz : {261.63, 329.63, 392.0}) voice(hz, 0.1, true);
    voice(1567.98, 0.05, false);
    return out;
}

Findings dips(const std::vector<float>& x) {
    Findings found;
    findPitchDips({x}, kAnalysisRate, Options{}, found, nullptr, {}, 2);
    return found;
}

} // namespace

TEST(PitchDipHeardAtPitch, TheRecordsOwnStepIsHeardAgainAtPitch) {
    const auto own = chordWithSteps(90.0, {{20.0, 0.25, 100.0}, {55.0, 0.25, 100.0}});
    const auto heard =
        pitch_dip::bendHeardElsewhere(own, kAnalysisRate, 20.0, 20.25, 100.0, 16.0, 120.0, 0.0);
    EXPECT_GE(heard.atPitch, 0.5);
    EXPECT_GT(heard.atPitch, heard.unbent);

    // Once only: elsewhere the record plays that music unbent, never at the bent pitch.
    const auto once = chordWithSteps(90.0, {{20.0, 0.25, 100.0}});
    const auto hand =
        pitch_dip::bendHeardElsewhere(once, kAnalysisRate, 20.0, 20.25, 100.0, 16.0, 120.0, 0.0);
    EXPECT_LT(hand.atPitch, 0.5);
    EXPECT_GT(hand.unbent, hand.atPitch);
}

TEST(PitchDipHeardAtPitch, OnlyAHandsBendIsShown) {
    const auto own = dips(chordWithSteps(90.0, {{20.0, 0.25, 100.0}, {55.0, 0.25, 100.0}}));
    ASSERT_EQ(own.size(), 2u);
    for (const Finding& f : own) {
        EXPECT_LE(f.confidence, 0.55) << f.note;
        EXPECT_NE(f.note.find("heard at pitch elsewhere"), std::string::npos) << f.note;
    }
    const auto hand = dips(chordWithSteps(90.0, {{20.0, 0.25, 100.0}}));
    ASSERT_EQ(hand.size(), 1u);
    EXPECT_GE(hand[0].confidence, 0.7) << hand[0].note;
}

TEST(PitchDipHeardAtPitch, MusicHeardAsWellUnbentAsAtPitchIsNoHand) {
    // The record plays its chord 80 cents up for ten seconds, a part tuned apart: the bent frames
    // match that section at pitch nearly as well as the chord's own music moved by the bend, so
    // the move gains too little to tell a hand from the record's own music.
    const auto twoTunings = chordWithSteps(90.0, {{20.0, 0.25, 100.0}, {55.0, 10.0, 80.0}});
    const auto found = dips(twoTunings);
    const auto bend = std::find_if(found.begin(), found.end(), [](const Finding& f) {
        return f.start >= 19.5 && f.end <= 21.0;
    });
    ASSERT_NE(bend, found.end());
    const auto heard = pitch_dip::bendHeardElsewhere(twoTunings, kAnalysisRate, bend->start,
                                                     bend->end, 100.0, 16.0, 120.0, 0.0);
    EXPECT_GE(heard.atPitch, 0.5);
    EXPECT_GT(heard.unbent, heard.atPitch);
    EXPECT_LT(heard.unbent, heard.atPitch + pitch_dip::kUnbentClearGain);
    EXPECT_LE(bend->confidence, 0.55) << bend->note;
    EXPECT_NE(bend->note.find("heard at pitch elsewhere"), std::string::npos) << bend->note;
}

TEST(PitchDipHeardAtPitch, NothingToCompareReadsNothing) {
    const auto x = chordWithSteps(30.0, {{10.0, 0.25, 100.0}});
    // No place lies far enough from the bend, an empty or reversed stretch, no audio.
    const auto none = [](const pitch_dip::BendHeard& h) {
        return h.atPitch == 0.0 && h.unbent == 0.0;
    };
    EXPECT_TRUE(none(
        pitch_dip::bendHeardElsewhere(x, kAnalysisRate, 10.0, 10.25, 100.0, 40.0, 120.0, 0.0)));
    EXPECT_TRUE(none(
        pitch_dip::bendHeardElsewhere(x, kAnalysisRate, 10.25, 10.0, 100.0, 16.0, 120.0, 0.0)));
    EXPECT_TRUE(none(
        pitch_dip::bendHeardElsewhere({}, kAnalysisRate, 10.0, 10.25, 100.0, 16.0, 120.0, 0.0)));
    EXPECT_TRUE(none(pitch_dip::bendHeardElsewhere(x, 0, 10.0, 10.25, 100.0, 16.0, 120.0, 0.0)));
}
