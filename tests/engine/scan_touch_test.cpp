// Platter and jog touches: short bends of the whole spectrum that return to pitch.
#include "scan/pitch_dip/pitch_dip_detector.h"
#include "support/groove_music.h"
#include "support/platter_touch.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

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

// The window tempos of a mix at one steady tempo.
std::vector<double> steady(double bpm, const std::vector<float>& x) {
    return std::vector<double>(x.size() / kAnalysisRate / 30 + 1, bpm);
}

std::string describe(const Findings& found) {
    std::string out;
    for (const auto& f : found)
        out += std::to_string(f.start) + "–" + std::to_string(f.end) + " " +
               std::to_string(f.confidence) + " " + f.note + "\n";
    return out;
}

// A touch in bar 10 of a generated club track, and the dips found in it with a steady grid.
struct ClubTouch {
    testaudio::ClubStyle style;
    double bpm;
    uint32_t seed;
    double cents;
    double seconds;
    double beatsAfterBar; // where the touch starts in bar 10
};

std::pair<testaudio::Touch, Findings> dipsInClubTrack(const ClubTouch& c) {
    testaudio::ClubTrack t;
    t.style = c.style;
    t.bpm = c.bpm;
    t.seed = c.seed;
    const testaudio::Touch touch{t.beatTime(40) + c.beatsAfterBar * 60.0 / c.bpm, c.seconds,
                                 c.cents};
    const auto x = testaudio::touched(testaudio::clubTrack(t), {touch});
    return {touch, dips(x, steady(c.bpm, x))};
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
    EXPECT_EQ(found[0].note, "whole spectrum rose 49 cents for 200 ms — timing and level "
                             "unchanged: likely the track's own ");
}

// One part of the music bending while the rest holds: a chord held at pitch under a lead note
// (four partials at `leadHz`) that slides down and back, as a pitch-bent lead or a bass slide
// does. The frames of the slide match their references at the shift, but the held chord matches
// them about as well at pitch.
std::vector<float> leadBendOverChord(double leadHz, double leadLevel, const Bend& bend) {
    auto out = bentChord(20.0, {});
    double phase = 0.0;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kAnalysisRate;
        const bool bent = t >= bend.start && t < bend.start + bend.seconds;
        phase += 2.0 * std::numbers::pi * leadHz *
                 (bent ? std::pow(2.0, bend.cents / 1200.0) : 1.0) / kAnalysisRate;
        double v = 0.0;
        for (int h = 1; h <= 4; ++h) v += std::sin(h * phase) / h;
        out[i] += static_cast<float>(leadLevel * v);
    }
    return out;
}

TEST(PitchDips, OnePartBendingIsNotATouch) {
    // A loud lead a semitone down for 300 ms: its frames match the references at the shift well
    // enough to start a run, and nothing else (no tempo) would hold it back.
    const auto found = dips(leadBendOverChord(698.46, 0.6, {10.0, 0.3, -100.0}));
    EXPECT_TRUE(found.empty()) << describe(found);
    // The whole chord bent as far is a touch.
    const auto whole = dips(bentChord(20.0, {{10.0, 0.3, -100.0}}));
    ASSERT_EQ(whole.size(), 1u) << describe(whole);
    EXPECT_NEAR(whole[0].start, 10.0, 0.1);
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

// A hand on the platter slows or speeds the whole record: every partial and the beats move.
// Touches that moved the beats by 19–36 ms are reported with that move.
TEST(PitchDips, TouchesThatMovedTheBeatsCarryTheMove) {
    struct Case {
        testaudio::ClubStyle style;
        double bpm;
        testaudio::Touch touch;
    };
    using testaudio::ClubStyle;
    const Case cases[] = {
        {ClubStyle::Techno, 132.0, {20.3, 0.4, -100.0}}, // 22 ms late
        {ClubStyle::Techno, 132.0, {20.3, 0.4, 120.0}},  // 29 ms early
        {ClubStyle::HipHop, 92.0, {20.3, 0.4, -150.0}},  // 33 ms late
        {ClubStyle::HipHop, 92.0, {20.3, 0.5, -120.0}},  // 34 ms late
    };
    for (const auto& c : cases) {
        testaudio::ClubTrack t;
        t.style = c.style;
        t.bpm = c.bpm;
        t.seed = c.style == ClubStyle::Techno ? 12 : 14;
        const auto x = testaudio::touched(testaudio::clubTrack(t), {c.touch});
        const auto found = dips(x, steady(c.bpm, x));
        const double lagMs = c.touch.lag() * 1000.0;
        ASSERT_EQ(found.size(), 1u) << lagMs << "\n" << describe(found);
        EXPECT_NEAR(found[0].start, c.touch.start, 0.1);
        EXPECT_NEAR(found[0].magnitude, lagMs, 3.0);
        EXPECT_NE(found[0].note.find(", beats land "), std::string::npos) << found[0].note;
        EXPECT_EQ(found[0].confidence, 1.0);
    }
}

// A bass line that steps a whole tone for a beat and back moves one instrument, not the record:
// the beats stay where they were, so it is no pitch dip, bright bass or dull, with or without
// a pad above it. In the last seconds, where no grid after it can be had, such a step is left
// unconfirmed below the confidence of a touch the beats confirm.
TEST(PitchDips, ABassLineMovingIsNotATouch) {
    for (const int partials : {2, 6, 10})
        for (const bool pads : {false, true}) {
            testaudio::BassLineGroove g;
            g.bassPartials = partials;
            g.pads = pads;
            const auto x = testaudio::bassLineGroove(g);
            const auto found = dips(x, steady(g.bpm, x));
            for (const auto& f : found) {
                EXPECT_GT(f.start, g.seconds - 8.0)
                    << partials << " partials, pads " << pads << "\n"
                    << describe(found);
                EXPECT_LE(f.confidence, 0.55);
            }
        }
}

// A brake: the record is slowed down to three semitones under over most of a second and let go.
// Longer and deeper than a touch, it is told from a key change or a new track by the beats,
// which land as much later as the record lost.
TEST(PitchDips, APlatterBrakeIsReportedWithTheTimeItLost) {
    using testaudio::TouchShape;
    for (const auto shape : {TouchShape::Brake, TouchShape::Smooth, TouchShape::Hold}) {
        testaudio::ClubTrack t;
        t.style = testaudio::ClubStyle::DrumAndBass;
        t.bpm = 174.0;
        t.seed = 5;
        const testaudio::Touch brake{20.3, 0.9, -300.0, shape};
        const auto x = testaudio::touched(testaudio::clubTrack(t), {brake});
        const auto found = dips(x, steady(t.bpm, x));
        ASSERT_EQ(found.size(), 1u) << describe(found);
        EXPECT_NEAR(found[0].start, brake.start, 0.1);
        EXPECT_GT(found[0].end, brake.start + 0.4);
        EXPECT_LT(found[0].end, brake.start + brake.seconds + 0.2);
        EXPECT_NEAR(found[0].magnitude, brake.lag() * 1000.0, 5.0);
        EXPECT_EQ(found[0].note.rfind("whole spectrum fell ", 0), 0u) << found[0].note;
    }
}

// Three semitones down for a tenth of a second lies beyond a touch's depth, but loses the record
// too little time for a brake, which slows it for most of a second.
TEST(PitchDips, AFlickBeyondATouchsDepthIsNoBrake) {
    testaudio::ClubTrack t;
    t.style = testaudio::ClubStyle::DrumAndBass;
    t.bpm = 174.0;
    t.seed = 5;
    const auto x = testaudio::touched(testaudio::clubTrack(t), {{20.3, 0.1, -300.0}});
    const auto found = dips(x, steady(t.bpm, x));
    EXPECT_TRUE(found.empty()) << describe(found);
}

// When the beats cannot be compared (no grid on one side), the dip is not called the track's
// own effect: nothing says the timing held. Nothing says the record moved either: a hand's bend
// shows in the beats, so the dip is listed below the confidence shown, whatever its depth.
TEST(PitchDips, UncheckableTimingIsNotCalledUnchanged) {
    struct Case {
        Bend bend;
        const char* note;
        double confidence;
    };
    // Each bend lies 2 s before the end: too little audio after it for a grid.
    const Case cases[] = {
        {{10.3, 0.2, 60.0}, "whole spectrum rose 59 cents for 200 ms", 0.55},
        {{10.3, 0.3, 90.0}, "whole spectrum rose 89 cents for 300 ms", 0.55},
    };
    for (const Case& c : cases) {
        const auto x = bentChord(c.bend.start + 2.2, {c.bend}, true);
        const auto found = dips(x, {120.0});
        ASSERT_EQ(found.size(), 1u) << describe(found);
        EXPECT_EQ(found[0].note, c.note);
        EXPECT_NEAR(found[0].confidence, c.confidence, 0.05);
    }
}

// A touch on the bar line, where the next chord starts: the frames before it hold other music and
// match nothing, but the frames after it hold the same chord and show the bend.
TEST(PitchDips, ATouchWhereTheChordChangesIsFound) {
    for (const uint32_t seed : {1u, 5u}) {
        testaudio::ClubTrack t;
        t.style = testaudio::ClubStyle::Techno;
        t.bpm = 132.0;
        t.seed = seed;
        const testaudio::Touch touch{t.beatTime(40), 0.55, -110.0};
        const auto x = testaudio::touched(testaudio::clubTrack(t), {touch});
        const auto found = dips(x, steady(t.bpm, x));
        ASSERT_EQ(found.size(), 1u) << seed << "\n" << describe(found);
        EXPECT_NEAR(found[0].start, touch.start, 0.1);
        EXPECT_NEAR(found[0].magnitude, touch.lag() * 1000.0, 3.0);
    }
}

// The pitch fader moved: the record plays faster (and higher) from here on. The bend does not
// return, the beats come faster: a tempo change, not a dip.
TEST(PitchDips, ASpeedChangeThatStaysIsNotADip) {
    testaudio::ClubTrack t;
    t.style = testaudio::ClubStyle::House;
    t.bpm = 124.0;
    t.seed = 6;
    for (const double cents : {51.0, -53.0}) {
        const auto x = testaudio::touched(testaudio::clubTrack(t), {{20.3, 100.0, cents}});
        const auto found = dips(x, steady(t.bpm, x));
        EXPECT_TRUE(found.empty()) << cents << "\n" << describe(found);
    }
}

// Busy music: the pad chord changes on every bar line, so for most of a bar one side of the shift
// track (the reference before or after a frame) straddles the change and matches nothing. Such
// touches are found by the beats they moved, and placed where the record was slowed, not at an
// onset that a move of about the grids' own error passes for one after the touch.
TEST(PitchDips, TouchesInBusyMusicAreFoundWhereTheyStart) {
    using testaudio::ClubStyle;
    const ClubTouch cases[] = {
        {ClubStyle::House, 124.0, 1, -70.0, 0.3, 0.37},    // before: not found
        {ClubStyle::House, 124.0, 2, -90.0, 0.4, 1.37},    // before: not found
        {ClubStyle::Techno, 132.0, 1, -110.0, 0.55, 0.37}, // before: not found
        {ClubStyle::HipHop, 90.0, 2, -110.0, 0.55, 0.37},  // before: not found
        {ClubStyle::HalfTime, 140.0, 1, -90.0, 0.4, 2.37}, // before: 0.18 s late
        {ClubStyle::House, 124.0, 1, -70.0, 0.3, 3.37},    // before: 0.21 s early
    };
    for (const auto& c : cases) {
        const auto [touch, found] = dipsInClubTrack(c);
        const std::string what = std::string(testaudio::clubStyleName(c.style)) + " " +
                                 std::to_string(c.cents) + " c at " +
                                 std::to_string(c.beatsAfterBar) + "\n" + describe(found);
        ASSERT_EQ(found.size(), 1u) << what;
        EXPECT_NEAR(found[0].start, touch.start, 0.1) << what;
        EXPECT_NEAR(found[0].magnitude, touch.lag() * 1000.0, 3.0) << what;
        EXPECT_NE(found[0].note.find(", beats land "), std::string::npos) << what;
    }
}

// Bends the beats cannot confirm. A note that steps by just a whole tone is the music moving,
// and a frame or two is far shorter than a hand bends a record: unless the beats moved with it,
// it is the track's own. Any other bend that the bands show stays, unconfirmed.
TEST(PitchDips, UnconfirmedStepsAndLoneFramesAreTheTracksOwn) {
    struct Case {
        const char* what;
        Bend bend;
        bool kicks;
        size_t expected;
    };
    const Case cases[] = {
        {"a whole tone, no grid", {10.0, 0.15, 200.0}, false, 0},
        {"a whole tone down, no grid", {10.0, 0.15, -200.0}, false, 0},
        {"between the steps, no grid", {10.0, 0.15, 150.0}, false, 1},
        {"one frame, beats held", {10.0, 0.05, 150.0}, true, 0},
        {"two frames, beats held", {10.0, 0.1, 150.0}, true, 0},
        {"two frames, no grid", {10.0, 0.1, 150.0}, false, 0},
    };
    for (const auto& c : cases) {
        const auto x = bentChord(20.0, {c.bend}, c.kicks);
        const auto found = dips(x, steady(120.0, x));
        ASSERT_EQ(found.size(), c.expected) << c.what << "\n" << describe(found);
        for (const auto& f : found) EXPECT_LE(f.confidence, 0.55) << c.what;
    }
    // Without any tempo nothing is checked, and a single frame bent far enough is a dip.
    EXPECT_EQ(dips(bentChord(20.0, {{10.0, 0.05, 150.0}}, true)).size(), 1u);
}

// A chord stepping a whole tone for a quarter of a second over a kick every half second whose
// kicks land `lateMs` later after the step: a record bent that far for that long loses about
// 27 ms. Kicks moved by that much confirm a hand on the record; kicks moved by far more were
// moved by something else, and the step is the music's own.
TEST(PitchDips, AWholeToneIsConfirmedOnlyByTheTimeItLost) {
    const auto chordWithKicks = [](double lateMs, double seconds = 0.25) {
        auto x = bentChord(24.0, {{12.0, seconds, -200.0}});
        for (double at = 0.25; at < 23.5; at += 0.5) {
            const double t0 = at >= 12.0 + seconds ? at + lateMs / 1000.0 : at;
            const auto first = static_cast<size_t>(t0 * kAnalysisRate);
            for (size_t i = 0; i < kAnalysisRate / 5 && first + i < x.size(); ++i) {
                const double t = static_cast<double>(i) / kAnalysisRate;
                x[first + i] += static_cast<float>(0.8 * std::exp(-t / 0.05) *
                                                   std::sin(2.0 * std::numbers::pi * 60.0 * t));
            }
        }
        return x;
    };
    const auto asLost = chordWithKicks(27.0);
    const auto found = dips(asLost, steady(120.0, asLost));
    ASSERT_EQ(found.size(), 1u) << describe(found);
    EXPECT_NE(found[0].note.find(", beats land "), std::string::npos) << describe(found);
    const auto farMore = chordWithKicks(70.0);
    EXPECT_TRUE(dips(farMore, steady(120.0, farMore)).empty())
        << describe(dips(farMore, steady(120.0, farMore)));
    // A whole tone for 150 ms, its kicks late by the 16 ms it would have lost: a note changing,
    // too quick for a hand.
    const auto snap = chordWithKicks(16.0, 0.15);
    EXPECT_TRUE(dips(snap, steady(120.0, snap)).empty())
        << describe(dips(snap, steady(120.0, snap)));
}

// Busy music whose onsets around the touch do not show the beats moving there: the grids either
// side of it moved by about the time the bend lost, which is taken for the touch's own move. A
// whole-tone step of the music a few seconds after a touch sees that same move in its grids and
// is still not a dip.
TEST(PitchDips, TouchesWhoseBeatsMovedByTheirLossAreKept) {
    using testaudio::ClubStyle;
    const ClubTouch cases[] = {
        {ClubStyle::HipHop, 90.0, 1, -90.0, 0.4, 0.37},
        {ClubStyle::Dubstep, 140.0, 2, -90.0, 0.4, 0.37},
        {ClubStyle::Techno, 132.0, 2, -110.0, 0.55, 3.37},
        {ClubStyle::DrumAndBass, 174.0, 1, -110.0, 0.55, 3.37}, // a whole-tone step 4 s later
    };
    for (const auto& c : cases) {
        const auto [touch, found] = dipsInClubTrack(c);
        const std::string what =
            std::string(testaudio::clubStyleName(c.style)) + "\n" + describe(found);
        ASSERT_EQ(found.size(), 1u) << what;
        EXPECT_NEAR(found[0].start, touch.start, 0.5) << what;
        EXPECT_NEAR(found[0].magnitude, touch.lag() * 1000.0, 5.0) << what;
    }
}

// A shallow touch (70 cents for 0.3 s moves the beats about 12 ms) whose beats moved by the time
// it lost is a hand on the record as surely as a deep one: shown under the default filter, where
// the same bend with no beats to confirm it keeps the confidence of its depth (see
// ABendThatReturnsIsReported).
TEST(PitchDips, AShallowTouchTheBeatsConfirmIsSure) {
    using testaudio::ClubStyle;
    const ClubTouch cases[] = {
        {ClubStyle::Techno, 128.0, 2, -70.0, 0.3, 0.37},
        {ClubStyle::Dubstep, 140.0, 2, -70.0, 0.3, 0.37},
        // Its 8-s grids read the beats held (7 ms); the bars either side show the 11 ms it lost.
        {ClubStyle::Dubstep, 126.0, 3, -65.0, 0.3, 0.37},
    };
    for (const auto& c : cases) {
        const auto [touch, found] = dipsInClubTrack(c);
        const std::string what =
            std::string(testaudio::clubStyleName(c.style)) + "\n" + describe(found);
        ASSERT_EQ(found.size(), 1u) << what;
        EXPECT_NE(found[0].note.find(", beats land "), std::string::npos) << what;
        EXPECT_GE(found[0].confidence, 0.85) << what;
    }
}

// A record held three semitones down for most of a second in busy music. Its bent frames match
// little on either side and show only part of it; the beats, read through the slowing that
// moved them, show where it started.
TEST(PitchDips, AHeldBrakeIsPlacedWhereTheBeatsSlowed) {
    using testaudio::ClubStyle;
    const ClubTouch cases[] = {
        {ClubStyle::House, 124.0, 2, -300.0, 0.9, 1.37}, // before: 0.17 s early
        {ClubStyle::House, 124.0, 1, -300.0, 0.9, 0.37},
        {ClubStyle::Techno, 132.0, 1, -300.0, 0.9, 0.37},
        {ClubStyle::HipHop, 90.0, 2, -300.0, 0.9, 1.37},
    };
    for (const auto& c : cases) {
        const auto [touch, found] = dipsInClubTrack(c);
        const std::string what = std::string(testaudio::clubStyleName(c.style)) + " seed " +
                                 std::to_string(c.seed) + "\n" + describe(found);
        ASSERT_EQ(found.size(), 1u) << what;
        EXPECT_NEAR(found[0].start, touch.start, 0.1) << what;
        EXPECT_NEAR(found[0].magnitude, touch.lag() * 1000.0, 5.0) << what;
    }
}

// Touches whose first frames match nothing on either side (the music before them differs, and
// the reference after those frames holds the rest of the hold): only the last frames show the
// bend. The time the beats lost, at the depth those frames show, gives the hold's length, which
// places its start back from where the frames return to pitch.
TEST(PitchDips, AHoldSeenByItsLastFramesIsPlacedByTheTimeItLost) {
    using testaudio::ClubStyle;
    const ClubTouch cases[] = {
        {ClubStyle::HipHop, 90.0, 3, -110.0, 0.55, 0.81},      // before: 0.18 s late
        {ClubStyle::HipHop, 90.0, 2, -110.0, 0.55, 0.81},      // before: 0.22 s early
        {ClubStyle::DrumAndBass, 174.0, 1, -300.0, 0.9, 3.37}, // before: 0.11 s early
        // The onsets that show the beats moving at the touch lie either side of the hold, not of
        // its last frames.
        {ClubStyle::House, 124.0, 4, -110.0, 0.55, 0.37}, // before: not found
        {ClubStyle::House, 124.0, 6, -110.0, 0.55, 0.37}, // before: not found
    };
    for (const auto& c : cases) {
        const auto [touch, found] = dipsInClubTrack(c);
        const std::string what = std::string(testaudio::clubStyleName(c.style)) + " seed " +
                                 std::to_string(c.seed) + "\n" + describe(found);
        const auto dip = std::find_if(found.begin(), found.end(), [&](const Finding& f) {
            return f.start < touch.start + touch.seconds && f.end > touch.start;
        });
        ASSERT_NE(dip, found.end()) << what;
        EXPECT_NEAR(dip->start, touch.start, 0.1) << what;
        EXPECT_NEAR(dip->end, touch.start + touch.seconds, 0.1) << what;
        EXPECT_NEAR(dip->magnitude, touch.lag() * 1000.0, 3.0) << what;
    }
}

namespace {

// Music whose chord changes on every bar (a four-bar progression of triads over a bass note),
// with kicks on the beats and noisy hats between: the 1.3 s before any moment hold two chords,
// so only the same moment four or eight bars away holds the same notes.
std::vector<float> progression(double bpm, double seconds) {
    const size_t n = static_cast<size_t>(seconds * kAnalysisRate);
    auto out = testaudio::noise(0.005, n, 1, 5)[0];
    const auto hiss = testaudio::noise(0.3, n, 1, 6)[0];
    const double beat = 60.0 / bpm;
    const int chords[4][3] = {{57, 60, 64}, {53, 57, 60}, {48, 52, 55}, {55, 59, 62}};
    const auto hz = [](int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); };
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kAnalysisRate;
        const double inBeat = std::fmod(t, beat);
        const int bar = static_cast<int>(t / (4.0 * beat));
        double v = 0.0;
        for (int note : chords[bar % 4])
            for (int h = 1; h <= 4; ++h)
                v += 0.05 * std::sin(2.0 * std::numbers::pi * hz(note) * h * t) / h;
        v += 0.15 * std::sin(2.0 * std::numbers::pi * hz(chords[bar % 4][0] - 24) * t);
        v += 0.8 * std::exp(-inBeat / 0.05) * std::sin(2.0 * std::numbers::pi * 55.0 * inBeat);
        const double offBeat = std::fmod(t + beat / 2.0, beat);
        v += hiss[i] * std::exp(-offBeat / 0.03);
        out[i] += static_cast<float>(v);
    }
    return out;
}

} // namespace

// A hand on the record in music that changes chord on every bar: the moment four bars away
// shows the bend where the running reference, blending two chords, matches nothing. The same
// music untouched holds no dip a listener would be shown.
TEST(PitchDips, ATouchInAChordProgressionIsFound) {
    const double bpm = 124.0;
    const auto music = progression(bpm, 60.0);
    for (const auto& f : dips(music, steady(bpm, music)))
        EXPECT_LT(f.confidence, 0.7) << f.start << " " << f.note;
    for (const testaudio::Touch touch :
         {testaudio::Touch{30.2, 0.4, -90.0}, testaudio::Touch{33.0, 0.55, -110.0}}) {
        const auto x = testaudio::touched(music, {touch});
        const auto found = dips(x, steady(bpm, x));
        ASSERT_EQ(found.size(), 1u) << touch.start << "\n" << describe(found);
        EXPECT_NEAR(found[0].start, touch.start, 0.25) << describe(found);
        EXPECT_NEAR(found[0].magnitude, touch.lag() * 1000.0, 5.0) << describe(found);
    }
}

// Dubstep's kicks half a beat off: the grid either side of a brake may lock onto the beat on one
// side and onto the off-beat on the other, reading the time lost half a beat away. The brake is
// still confirmed by its beats, with the time it lost.
TEST(PitchDips, ABrakeOverOffBeatKicksIsConfirmedByItsBeats) {
    for (const uint32_t seed : {3u, 5u, 7u, 9u, 11u, 13u}) {
        testaudio::ClubTrack t;
        t.style = testaudio::ClubStyle::Dubstep;
        t.bpm = 140.0;
        t.seed = seed;
        const testaudio::Touch brake{t.beatTime(40) + 0.3 * 60.0 / t.bpm, 0.9, -300.0,
                                     testaudio::TouchShape::Brake};
        const auto x = testaudio::touched(testaudio::clubTrack(t), {brake});
        const auto found = dips(x, steady(t.bpm, x));
        ASSERT_EQ(found.size(), 1u) << "seed " << seed << "\n" << describe(found);
        EXPECT_NEAR(found[0].start, brake.start, 0.3) << "seed " << seed;
        EXPECT_NEAR(found[0].magnitude, brake.lag() * 1000.0, 5.0) << "seed " << seed;
        EXPECT_EQ(found[0].confidence, 1.0) << "seed " << seed;
    }
}

// Touches in busy grooves of the second kind of generated music: half-time trap and hip-hop,
// where a brake's frames show only its end (its start matches nothing, and the record coming
// back reads as a rise), where the low band's hits sit a little off the grid the beats are
// read by, and where a lone frame a second away reads the touch's move of the beats too. Each
// touch is reported once, where the record was touched.
TEST(PitchDips, TouchesInHalfTimeGroovesAreFoundOnce) {
    using testaudio::GrooveStyle;
    struct Case {
        GrooveStyle style;
        double bpm;
        uint32_t seed;
        double cents;
        double seconds;
    };
    const Case cases[] = {
        {GrooveStyle::Trap, 140.0, 3, -300.0, 0.9},  // before: not found
        {GrooveStyle::Trap, 140.0, 5, -70.0, 0.3},   // before: not found
        {GrooveStyle::HipHop, 92.0, 2, -300.0, 0.9}, // before: not found
        {GrooveStyle::HipHop, 92.0, 2, -70.0, 0.3},  // before: a lone frame 1.4 s later as well
    };
    for (const auto& c : cases) {
        testaudio::GrooveTrack t;
        t.style = c.style;
        t.bpm = c.bpm;
        t.seconds = 60.0;
        t.seed = c.seed;
        t.events = false;
        const double beat = 60.0 / t.bpm;
        const testaudio::Touch touch{t.firstBeat + 64.37 * beat + c.seed * 0.11, c.seconds,
                                     c.cents};
        const auto x = testaudio::touched(testaudio::grooveTrack(t), {touch});
        const auto found = dips(x, steady(t.bpm, x));
        const std::string what = std::string(testaudio::grooveStyleName(c.style)) + " seed " +
                                 std::to_string(c.seed) + " " + std::to_string(c.cents) + "\n" +
                                 describe(found);
        ASSERT_EQ(found.size(), 1u) << what;
        EXPECT_NEAR(found[0].start, touch.start, 0.15) << what;
        EXPECT_NEAR(found[0].magnitude, touch.lag() * 1000.0, 5.0) << what;
        EXPECT_GE(found[0].confidence, 0.7) << what;
    }
}
