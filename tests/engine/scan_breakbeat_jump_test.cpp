// Timing jumps in club music whose kicks fall off the beat (drum & bass, dubstep, half-time): a
// nudge of the platter moves every beat after it, and the detector must see it there as it does
// in four-on-the-floor music.
#include "analysis/envelopes.h"
#include "scan/grid/beat_profile.h"
#include "scan/timing_jump/timing_detectors.h"
#include "support/clash_music.h"
#include "support/natural_mix_warp.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>

using namespace quillbarrow;
using namespace quillbarrow::scan;
using testaudio::ClubStyle;

TEST(BreakbeatTimingJumps, FoundWithTheirSize) {
    struct Case {
        ClubStyle style;
        double bpm;
        double stepMs;
    };
    // +150 ms at 174 BPM is 0.43 of a beat; the dubstep kick on the fourth off-beat and the
    // half-time kicks a quarter beat early pull each window's strongest phase around.
    // Folded onto one beat, the drum & bass and dubstep kicks (on the beat and half a beat off)
    // look alike moved by half a beat, and the locator's grid may take the off-beat on one side.
    const Case cases[] = {
        {ClubStyle::DrumAndBass, 174.0, -120.0}, {ClubStyle::DrumAndBass, 174.0, 150.0},
        {ClubStyle::DrumAndBass, 174.0, 40.0},   {ClubStyle::Dubstep, 140.0, 40.0},
        {ClubStyle::Dubstep, 140.0, 150.0},      {ClubStyle::Dubstep, 140.0, -120.0},
        {ClubStyle::HalfTime, 140.0, 150.0},     {ClubStyle::HalfTime, 145.0, -120.0},
        {ClubStyle::HipHop, 90.0, -120.0},       {ClubStyle::House, 124.0, -120.0},
    };
    for (const Case& c : cases) {
        const testaudio::ClubJump jump{
            {c.style, c.bpm, 80.0, 0.25, 9, true, 5}, 45.1, c.stepMs / 1000.0};
        Findings found;
        findTimingJumps({testaudio::clubJump(jump)}, kAnalysisRate, {c.bpm, c.bpm, c.bpm},
                        Options{}, found);
        const std::string name =
            std::string(testaudio::clubStyleName(c.style)) + " " + std::to_string(c.stepMs);
        ASSERT_EQ(found.size(), 1u) << name;
        EXPECT_EQ(found[0].kind, kTimingJump);
        EXPECT_LE(found[0].start, jump.at) << name;
        EXPECT_GE(found[0].end, jump.at) << name;
        EXPECT_NEAR(found[0].magnitude, c.stepMs, 5.0) << name;
    }
}

TEST(BreakbeatTimingJumps, NoneInSteadyBreakbeats) {
    for (const auto& [style, bpm] :
         {std::pair{ClubStyle::DrumAndBass, 174.0}, std::pair{ClubStyle::Dubstep, 140.0},
          std::pair{ClubStyle::HalfTime, 140.0}}) {
        Findings found;
        findTimingJumps({testaudio::clubTrack({style, bpm, 80.0, 0.25, 9, true, 5})}, kAnalysisRate,
                        {bpm, bpm, bpm}, Options{}, found);
        EXPECT_TRUE(found.empty()) << testaudio::clubStyleName(style);
    }
}

// Over half-time drums a window's tempo may be read at three quarters or two thirds of the
// beat; bars of that reading hold a bar and a third or a half of the pattern and never line up
// from one window to the next. The windows after the first are read slowly here, and the jump
// is measured on the beat that their bars follow.
TEST(BreakbeatTimingJumps, FoundWhereTheWindowTempoIsASlowReading) {
    const double bpm = 150.0;
    const testaudio::ClubJump jump{{ClubStyle::HalfTime, bpm, 80.0, 0.25, 9, true, 5}, 45.1, -0.12};
    const PlanarChannels mix{testaudio::clubJump(jump)};
    for (const double reading : {bpm * 0.75, bpm * 2.0 / 3.0}) {
        Findings found;
        findTimingJumps(mix, kAnalysisRate, {bpm, reading, reading}, Options{}, found);
        ASSERT_EQ(found.size(), 1u) << reading;
        EXPECT_LE(found[0].start, jump.at);
        EXPECT_GE(found[0].end, jump.at);
        EXPECT_NEAR(found[0].magnitude, -120.0, 5.0);
    }
    Findings steady;
    findTimingJumps({testaudio::clubTrack(jump.track)}, kAnalysisRate, {bpm, 112.5, 112.5},
                    Options{}, steady);
    EXPECT_TRUE(steady.empty());
}

// A change of tempo a few bars after a jump: the tempo window read across the change gives the
// bars between the two the tempo after, on which their grid drifts from one window to the next.
// The jump is found, and the change of tempo alone is none.
TEST(BreakbeatTimingJumps, FoundBeforeATempoChange) {
    for (const auto& [style, bpm] :
         {std::pair{ClubStyle::House, 124.0}, std::pair{ClubStyle::DrumAndBass, 174.0}}) {
        const testaudio::ClubJump jump{{style, bpm, 110.0, 0.25, 9, true, 5}, 57.1, -0.12};
        testaudio::naturaldetail::Warp faster;
        faster.at = 75.0;
        faster.speedAfter = 1.03;
        const std::vector<double> tempos{bpm, bpm, bpm * 1.03, bpm * 1.03};
        std::vector<float> jumped = testaudio::clubJump(jump);
        faster.apply(jumped);
        Findings found;
        findTimingJumps({jumped}, kAnalysisRate, tempos, Options{}, found);
        const std::string name = testaudio::clubStyleName(style);
        ASSERT_EQ(found.size(), 1u) << name;
        EXPECT_LE(found[0].start, jump.at) << name;
        EXPECT_GE(found[0].end, jump.at) << name;
        EXPECT_NEAR(found[0].magnitude, -120.0, 5.0) << name;

        std::vector<float> steady = testaudio::clubTrack(jump.track);
        faster.apply(steady);
        Findings none;
        findTimingJumps({steady}, kAnalysisRate, tempos, Options{}, none);
        EXPECT_TRUE(none.empty()) << name << " at " << (none.empty() ? 0.0 : none[0].start);
    }
}

// Drums that come back after a breakdown, under pads and a bass that went on through it, hold
// a grid of their own; the bars before them have another pattern, whose lag to the drums is no
// jump of the beats.
TEST(BreakbeatTimingJumps, NoneWhereTheDrumsComeBackAfterABreakdown) {
    const std::pair<ClubStyle, double> styles[] = {{ClubStyle::HalfTime, 145.0},
                                                   {ClubStyle::DrumAndBass, 174.0},
                                                   {ClubStyle::Dubstep, 140.0},
                                                   {ClubStyle::House, 124.0}};
    for (const auto& [style, bpm] : styles)
        for (const uint32_t seed : {3u, 5u, 9u}) {
            testaudio::ClubTrack track{style, bpm, 90.0, 0.25, 9, true, seed};
            track.breakdownFrom = 30.0;
            track.breakdownTo = 50.0;
            Findings found;
            findTimingJumps({testaudio::clubTrack(track)}, kAnalysisRate, {bpm, bpm, bpm},
                            Options{}, found);
            EXPECT_TRUE(found.empty()) << testaudio::clubStyleName(style) << " seed " << seed
                                       << " at " << (found.empty() ? 0.0 : found[0].start);
        }
}

// A pattern with a strong hit on the beat and a weaker one on the off-beat: moved by a quarter
// beat it lines up at that shift, even where the off-beat hit has grown stronger than the beat.
TEST(BeatProfiles, LineUpByTheWholePattern) {
    const size_t n = 100;
    auto pattern = [&](size_t origin, size_t at, double onBeat, double offBeat) {
        BeatProfile p{origin, static_cast<double>(n), std::vector<float>(n, 0.1f)};
        p.average[(at + n - origin % n) % n] = static_cast<float>(onBeat);
        p.average[(at + n / 2 + n - origin % n) % n] = static_cast<float>(offBeat);
        p.average[(at + n / 4 + n - origin % n) % n] = 0.3f; // a ghost note after the beat
        return p;
    };
    const BeatProfile before = pattern(1000, 10, 1.0, 0.6);
    const BeatProfile flat{0, static_cast<double>(n), std::vector<float>(n, 0.5f)};
    // Every shift tried, and searched coarse to fine: the same shifts.
    for (const size_t step : {1u, 4u, 8u}) {
        EXPECT_EQ(profileLag(before, pattern(1437, 35, 0.9, 0.6), n / 2, step), 25.0);
        EXPECT_EQ(profileLag(before, pattern(2000, 0, 1.0, 0.6), n / 2, step), -10.0);
        EXPECT_EQ(profileLag(before, before, n / 2, step), 0.0);
        EXPECT_EQ(profileLag(before, BeatProfile{}, n / 2, step), 0.0);
        EXPECT_EQ(profileLag(before, flat, n / 2, step), 0.0);
        EXPECT_EQ(profileLag(before, pattern(1437, 35, 0.9, 0.6), 40, step), 25.0);
        EXPECT_EQ(profileLag(before, pattern(2000, 0, 1.0, 0.6), 40, step), -10.0);
        EXPECT_EQ(profileLag(before, before, 40, step), 0.0);
        EXPECT_EQ(profileLag(before, flat, 40, step), 0.0);
    }
    // A shift beyond the reach is not found: the best within it is.
    EXPECT_NE(profileLag(before, pattern(1437, 35, 0.9, 0.6), 20, 1), 25.0);
}

// How alike two profiles are once one is moved by a lag: the same pattern moved matches
// fully at its lag and poorly elsewhere; a flat or empty profile matches nothing.
TEST(BeatProfiles, MatchOfAPatternMoved) {
    const size_t n = 100;
    BeatProfile before{0, static_cast<double>(n), std::vector<float>(n, 0.1f)};
    before.average[10] = 1.0;
    before.average[60] = 0.5;
    BeatProfile later = before;
    later.origin = 1000; // a whole number of beats on
    std::rotate(later.average.rbegin(), later.average.rbegin() + 25, later.average.rend());
    EXPECT_NEAR(profileMatch(before, later, 25.0), 1.0, 1e-9);
    EXPECT_LT(profileMatch(before, later, 0.0), 0.2);
    EXPECT_EQ(profileMatch(before, BeatProfile{}, 0.0), 0.0);
    const BeatProfile flat{0, static_cast<double>(n), std::vector<float>(n, 0.5f)};
    EXPECT_EQ(profileMatch(before, flat, 0.0), 0.0);
}

// The beat that a stretch's bars follow: a slow reading of half-time drums is taken up to the
// beat, and the true tempo of every style stays as it is (no style's bars fold better on 4/3 or
// 3/2 of its beat).
TEST(BeatProfiles, TrueReadingOfTheBeat) {
    const double u = 11.0 / kAnalysisRate;
    const auto envelope = [](ClubStyle style, double bpm) {
        const PlanarChannels track{testaudio::clubTrack({style, bpm, 30.0, 0.25, 9, true, 5})};
        return lowBandEnvelope(track, kAnalysisRate, 0, static_cast<int64_t>(track[0].size()), 11,
                               10, true);
    };
    const std::pair<ClubStyle, double> styles[] = {
        {ClubStyle::House, 124.0},   {ClubStyle::Techno, 132.0},   {ClubStyle::DrumAndBass, 174.0},
        {ClubStyle::Dubstep, 140.0}, {ClubStyle::HalfTime, 145.0}, {ClubStyle::HipHop, 90.0}};
    for (const auto& [style, bpm] : styles) {
        const auto env = envelope(style, bpm);
        EXPECT_EQ(trueReading(env, 0, env.size(), bpm, u), bpm) << testaudio::clubStyleName(style);
    }
    const auto halfTime = envelope(ClubStyle::HalfTime, 150.0);
    EXPECT_NEAR(trueReading(halfTime, 0, halfTime.size(), 112.5, u), 150.0, 1e-9);
    EXPECT_NEAR(trueReading(halfTime, 0, halfTime.size(), 100.0, u), 150.0, 1e-9);
    EXPECT_EQ(trueReading(halfTime, 0, 0, 112.5, u), 112.5); // nothing to fold
    EXPECT_EQ(barContrast(halfTime, 0, halfTime.size(), 0.5), 0.0);
}
