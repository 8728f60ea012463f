#include "analysis/tempo_estimation.h"
#include "support/club_music.h"
#include "support/drum_hits.h"
#include "support/groove_music.h"
#include "support/music_signals.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <span>
#include <thread>

using namespace quillbarrow;

namespace {

constexpr uint32_t kRate = 11025;

std::vector<float> clickTrack(double bpm, size_t samples) {
    return testaudio::clicks(bpm, kRate, samples, 1).front();
}

} // namespace

// The autocorrelation is read at whole envelope frames and refined by a parabola, which leaves
// a few tenths of a BPM; the beat-grid search narrows that down with the estimate as its hint.
TEST(TempoEstimation, DancePatternsWithinHalfABpm) {
    for (double bpm : {80.0, 95.0, 110.0, 124.5, 128.0, 135.0}) {
        const auto x = testaudio::fourOnTheFloor(bpm, kRate, 30.0);
        const tempo::TempoEstimate t = tempo::estimate(x);
        EXPECT_NEAR(t.bpm, bpm, 0.5) << bpm;
        EXPECT_GT(t.confidence, 0.0) << bpm;
        EXPECT_LE(t.confidence, 1.0) << bpm;
    }
}

// The autocorrelation peak of these grooves is a multiple or a fraction of the beat (the
// off-beat hats of a slow track, the kick spacing of a breakbeat, the bar of a half-time
// groove); the beat is the related period whose pulse train explains the onsets.
TEST(TempoEstimation, BeatAmongHarmonicallyRelatedPeriods) {
    using testaudio::ClubStyle;
    struct Case {
        ClubStyle style;
        double bpm;
        bool offBeatBass;
    };
    const Case cases[] = {
        {ClubStyle::House, 70.0, false},        {ClubStyle::House, 166.3, true},
        {ClubStyle::House, 178.0, false},       {ClubStyle::House, 180.0, true},
        {ClubStyle::DrumAndBass, 174.0, false}, {ClubStyle::Dubstep, 140.0, false},
        {ClubStyle::HalfTime, 140.0, false},    {ClubStyle::HipHop, 90.0, false},
    };
    for (const Case& c : cases) {
        testaudio::ClubTrack t;
        t.style = c.style;
        t.bpm = c.bpm;
        t.seconds = 30.0;
        t.offBeatBass = c.offBeatBass;
        const tempo::TempoEstimate e = tempo::estimate(testaudio::clubTrack(t));
        EXPECT_NEAR(e.bpm, c.bpm, 0.5) << testaudio::clubStyleName(c.style) << " " << c.bpm;
        EXPECT_GE(e.bpm, 70.0);
        EXPECT_LE(e.bpm, 180.0);
    }
}

// Where kicks and snares fall chooses the octave, also when the snare is tonal (two modes of a
// drum head, no noise): a two-step at 170–180 BPM has its snare on two and four of the fast bar
// and the kicks on one and the "and" of three, which at half its tempo would be a snare on every
// beat. Kits of the same drums with a kick on every beat (house, techno) or a hip-hop groove
// keep their own tempo.
TEST(TempoEstimation, KicksAndTonalSnaresChooseTheOctave) {
    struct Case {
        const char* groove;
        std::vector<int> kick, snare;
        double bpm;
    };
    const std::vector<int> twoStepKick{0, 10}, backbeat{4, 12}, floor{0, 4, 8, 12};
    const Case cases[] = {
        {"two-step", twoStepKick, backbeat, 172.0},
        {"two-step", twoStepKick, backbeat, 174.0},
        {"two-step", twoStepKick, backbeat, 176.0},
        {"house", floor, backbeat, 122.0},
        {"techno", floor, {}, 130.0},
        {"hip-hop", {0, 7, 10}, backbeat, 86.0},
        {"hip-hop", {0, 7, 10}, backbeat, 94.0},
    };
    for (const Case& c : cases) {
        std::vector<float> x(kRate * 30, 0.0f);
        testaudio::DrumKit kit;
        kit.kick.steps = c.kick;
        kit.snare.steps = c.snare;
        kit.hat.steps = {};
        testaudio::addDrumHits(x, kRate, c.bpm, 0.0, 30.0, kit, 7);
        EXPECT_NEAR(tempo::estimate(x).bpm, c.bpm, 0.5) << c.groove << " " << c.bpm;
    }
}

// Twenty seconds of produced tracks, as the beat grid's hint reads them: a drum & bass stretch
// through a half-time section and fills, where the snares miss some of their beats of the two-step
// and the slow level is carried better, still reads at the fast tempo, its snares on two and four
// of the fast bar; hip-hop, whose snares fall there at the slow tempo, at its own.
TEST(TempoEstimation, ProducedStretchesReadAtTheirOctave) {
    struct Case {
        testaudio::GrooveStyle style;
        double bpm, firstBeat;
        uint32_t seed;
        size_t fromSeconds;
    };
    const Case cases[] = {
        {testaudio::GrooveStyle::DrumAndBass, 175.375, 0.66, 2338, 20},
        {testaudio::GrooveStyle::DrumAndBass, 175.375, 0.66, 2338, 40},
        {testaudio::GrooveStyle::HipHop, 86.0, 0.35, 2347, 20},
        {testaudio::GrooveStyle::HipHop, 95.0, 0.04, 2349, 20},
    };
    for (const Case& c : cases) {
        testaudio::GrooveTrack t;
        t.style = c.style;
        t.bpm = c.bpm;
        t.seconds = 60.0;
        t.firstBeat = c.firstBeat;
        t.seed = c.seed;
        const std::vector<float> track = testaudio::grooveTrack(t);
        const auto stretch =
            std::span<const float>(track).subspan(c.fromSeconds * kRate, 20 * kRate);
        EXPECT_NEAR(tempo::estimate(stretch).bpm, c.bpm, 0.04 * c.bpm) << c.seed;
    }
}

// Beat periods outside 70 … 180 BPM are folded by octaves into it.
TEST(TempoEstimation, TemposFoldIntoSeventyToOneEighty) {
    struct Case {
        double played, reported;
    };
    for (const Case c : {Case{65.0, 130.0}, Case{200.0, 100.0}, Case{100.0, 100.0}}) {
        const tempo::TempoEstimate t = tempo::estimate(clickTrack(c.played, kRate * 30));
        EXPECT_NEAR(t.bpm, c.reported, 0.5) << c.played;
    }
    // A click track has no rival period at all.
    EXPECT_EQ(tempo::estimate(clickTrack(100.0, kRate * 30)).confidence, 1.0);
}

TEST(TempoEstimation, TooLittleAudioOrSilenceHasNoTempo) {
    struct Case {
        size_t samples;
        bool hasTempo;
    };
    // 8192 samples give 29 envelope values and 45,567 give 174: too few for the bar of the
    // slowest beat (four times its 43 frames, and the frames either side).
    const Case cases[] = {{0, false}, {8191, false}, {8192, false}, {45567, false}, {45568, true}};
    for (const Case c : cases) {
        const tempo::TempoEstimate t = tempo::estimate(clickTrack(120.0, c.samples));
        EXPECT_EQ(t.bpm > 0.0, c.hasTempo) << c.samples;
        if (!c.hasTempo) EXPECT_EQ(t.confidence, 0.0) << c.samples;
    }
    const tempo::TempoEstimate silent = tempo::estimate(std::vector<float>(kRate * 20, 0.0f));
    EXPECT_EQ(silent.bpm, 0.0);
    EXPECT_EQ(silent.confidence, 0.0);
}

// A held tone and steady noise have no beat, however their envelopes ripple.
TEST(TempoEstimation, AudioWithoutBeatsHasNoTempo) {
    const size_t n = kRate * 30;
    std::vector<float> sine(n), noise(n);
    uint32_t state = 99;
    for (size_t i = 0; i < n; ++i) {
        sine[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * i / kRate));
        state = state * 1664525u + 1013904223u;
        noise[i] = static_cast<float>(0.3 * ((state >> 8) / double(1u << 24) * 2.0 - 1.0));
    }
    for (const auto* x : {&sine, &noise}) {
        const tempo::TempoEstimate t = tempo::estimate(*x);
        EXPECT_EQ(t.bpm, 0.0) << (x == &sine ? "sine" : "noise");
        EXPECT_EQ(t.confidence, 0.0);
    }
}

// NaN and infinite samples (a damaged float file) are no onset; the rest still gives the tempo.
TEST(TempoEstimation, DamagedSamplesDoNotDecideTheTempo) {
    auto x = testaudio::fourOnTheFloor(124.5, kRate, 30.0);
    for (size_t i = 0; i < 2000; ++i) x[kRate * 10 + i] = std::numeric_limits<float>::quiet_NaN();
    x[kRate * 20] = std::numeric_limits<float>::infinity();
    x[kRate * 25] = 1e30f; // finite, but its square is not
    EXPECT_NEAR(tempo::estimate(x).bpm, 124.5, 0.5);

    const tempo::TempoEstimate allNaN =
        tempo::estimate(std::vector<float>(kRate * 10, std::numeric_limits<float>::quiet_NaN()));
    EXPECT_EQ(allNaN.bpm, 0.0);
    EXPECT_EQ(allNaN.confidence, 0.0);
}

TEST(TempoEstimation, SegmentsShowATempoChange) {
    const auto x = testaudio::tempoChange(120.0, 40.0, 128.0, 40.0, kRate);
    const auto segments = tempo::estimateSegments(x, 10.0);
    ASSERT_EQ(segments.size(), 8u);
    for (size_t i = 0; i < segments.size(); ++i)
        EXPECT_NEAR(segments[i].bpm, i < 4 ? 120.0 : 128.0, 0.5) << i;
}

TEST(TempoEstimation, SegmentWindowsAreWholeAndAtLeastFiveSeconds) {
    const auto x = testaudio::fourOnTheFloor(124.0, kRate, 95.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double window;
        size_t segments;
        const char* why;
    };
    const Case cases[] = {
        {30.0, 3, "the last 5 s are not analysed"},
        {2.0, 19, "widened to 5 s"},
        {0.0, 19, "widened to 5 s"},
        {-1.0, 19, "widened like any short window"},
        {-inf, 19, "widened like any short window"},
        {95.0, 1, "one window of the whole buffer"},
        {95.00004, 1, "1047375.4 samples: the whole-sample window is the buffer"},
        {95.01, 0, "longer than the audio"},
        {nan, 0, "not a length"},
        {inf, 0, "longer than the audio"},
        {1e300, 0, "longer than the audio, and past any integer type"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tempo::estimateSegments(x, c.window).size(), c.segments)
            << c.window << ": " << c.why;
    EXPECT_TRUE(tempo::estimateSegments(std::vector<float>{}, 30.0).empty());
}

// A window's segment is exactly the estimate of that stretch on its own, and the whole-buffer
// estimate (its envelope split over threads) equals the one-window segmentation (one thread).
TEST(TempoEstimation, ResultsDoNotDependOnHowTheWorkIsSplit) {
    const auto x = testaudio::tempoChange(118.0, 100.0, 126.0, 100.0, kRate);
    ASSERT_EQ(x.size(), size_t{200} * kRate);

    const auto segments = tempo::estimateSegments(x, 25.0);
    ASSERT_EQ(segments.size(), 8u);
    const size_t w = 25 * kRate;
    for (size_t i = 0; i < segments.size(); ++i) {
        const tempo::TempoEstimate alone = tempo::estimate(std::span(x).subspan(i * w, w));
        EXPECT_EQ(segments[i].bpm, alone.bpm);
        EXPECT_EQ(segments[i].confidence, alone.confidence);
    }

    const tempo::TempoEstimate whole = tempo::estimate(x);
    const auto single = tempo::estimateSegments(x, 200.0);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(whole.bpm, single[0].bpm);
    EXPECT_EQ(whole.confidence, single[0].confidence);

    std::vector<tempo::TempoEstimate> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results) threads.emplace_back([&] { r = tempo::estimate(x); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) {
        EXPECT_EQ(r.bpm, whole.bpm);
        EXPECT_EQ(r.confidence, whole.confidence);
    }
}
