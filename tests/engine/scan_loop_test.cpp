// Loops left running: a stretch of a few beats repeated sample for sample.
#include "scan/loop/loop_detector.h"
#include "support/groove_music.h"
#include "support/mix_signals.h"
#include "support/produced_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace quillbarrow;
using namespace quillbarrow::scan;
using testaudio::kMixRate;

namespace {

// A clean mix with the beats from `firstBeat` repeated: `cycles` cycles of `beats` beats.
struct LoopedMix {
    testaudio::MixPlan plan;
    std::vector<float> mix;
    size_t first = 0;
    size_t cycle = 0;

    LoopedMix(double seconds, int firstBeat, int beats, int cycles) {
        plan.planted = false;
        plan.seconds = seconds;
        mix = testaudio::plantedMix(plan);
        first = static_cast<size_t>(std::round(plan.beatTime(firstBeat) * kMixRate));
        cycle =
            static_cast<size_t>(std::round(plan.beatTime(firstBeat + beats) * kMixRate)) - first;
        for (size_t c = 1; c < static_cast<size_t>(cycles) && first + (c + 1) * cycle <= mix.size();
             ++c)
            std::copy_n(mix.begin() + first, cycle, mix.begin() + first + c * cycle);
    }
    double start() const { return static_cast<double>(first) / kMixRate; }
};

Findings loops(const std::vector<float>& mix, size_t workers) {
    Findings found;
    findLoops({mix}, kMixRate, {124.0, 124.0, 124.0}, Options{}, found, nullptr, workers);
    return found;
}

size_t sampleAt(double seconds) {
    return static_cast<size_t>(std::llround(seconds * kMixRate));
}

// A groove track without produced events, and where its bars start (seconds).
struct PlainGroove {
    testaudio::GrooveTrack track;
    double beat = 0.0;

    PlainGroove(testaudio::GrooveStyle style, double bpm, uint32_t seed) : beat(60.0 / bpm) {
        track.style = style;
        track.bpm = bpm;
        track.events = false;
        track.seed = seed;
    }
    double barTime(double b) const { return track.firstBeat + 4.0 * beat * b; }
};

} // namespace

TEST(Loops, AFourBeatLoopPlayedEightTimes) {
    // 52 s to 67.5 s: across the border of the fixed 60-s stretches the workers share.
    const LoopedMix looped(75.0, 107, 4, 8);
    const auto found = loops(looped.mix, 1);
    ASSERT_EQ(found.size(), 1u);
    const Finding& loop = found[0];
    EXPECT_EQ(loop.kind, kLoop);
    EXPECT_NEAR(loop.start, looped.start(), 1.0);
    const double beat = 60.0 / 124.0;
    // Reported as 4 beats × n or, when clearly better in the mids, as 8 beats × n / 2.
    EXPECT_TRUE(std::abs(loop.period - 4 * beat) < 1e-9 || std::abs(loop.period - 8 * beat) < 1e-9)
        << loop.period;
    EXPECT_GE(loop.repeats * loop.period, 6 * 4 * beat);
    EXPECT_NEAR(loop.end, loop.start + loop.repeats * loop.period, 1e-9);
    EXPECT_GE(loop.confidence, 0.5);
    EXPECT_EQ(loop.note.rfind(std::to_string(static_cast<int>(std::round(loop.period / beat))) +
                                  "-beat loop × " + std::to_string(loop.repeats) + " (bass ",
                              0),
              0u)
        << loop.note;
    EXPECT_EQ(loop.note.back(), ')');

    for (size_t workers : {4}) {
        const auto again = loops(looped.mix, workers);
        ASSERT_EQ(again.size(), 1u) << workers;
        EXPECT_EQ(again[0].start, loop.start);
        EXPECT_EQ(again[0].note, loop.note);
    }
}

// A loop is reported with the shortest cycle that repeats, from where the repeating starts
// (the material before it shares the loop's drums, so longer cycles match a little earlier).
TEST(Loops, ShortestCycleFromItsTrueStart) {
    struct Case {
        int beats, cycles;
    };
    const double beat = 60.0 / 124.0;
    for (const Case c : {Case{1, 12}, Case{2, 8}, Case{4, 12}, Case{8, 6}, Case{3, 8}}) {
        const LoopedMix looped(75.0, 61, c.beats, c.cycles);
        const auto found = loops(looped.mix, 2);
        ASSERT_EQ(found.size(), 1u) << c.beats << " × " << c.cycles;
        EXPECT_NEAR(found[0].period, c.beats * beat, 1e-9) << c.beats << " × " << c.cycles;
        EXPECT_NEAR(found[0].repeats, c.cycles, 1) << c.beats << " × " << c.cycles;
        EXPECT_NEAR(found[0].start, looped.start(), 0.05) << c.beats << " × " << c.cycles;
    }
}

TEST(Loops, CyclesWithOnlyTheMidsChangedStillCount) {
    LoopedMix looped(45.0, 30, 4, 8);
    // A sweep over the mids on cycles 4 and 5 (0-based 3 and 4), a different tone in each; the
    // bass is untouched.
    for (const auto& [c, hz] : {std::pair<size_t, double>{3, 600.0}, {4, 900.0}})
        for (size_t i = 0; i < looped.cycle; ++i) {
            const size_t k = looped.first + c * looped.cycle + i;
            looped.mix[k] += static_cast<float>(
                0.2 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / kMixRate));
        }
    const auto found = loops(looped.mix, 2);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].note.find("; 2 with the mids changed — filter or a new layer)"),
              std::string::npos)
        << found[0].note;
}

TEST(Loops, WhatIsNotALoop) {
    const LoopedMix twoCycles(45.0, 30, 4, 2);
    EXPECT_TRUE(loops(twoCycles.mix, 2).empty());
    const LoopedMix clean(45.0, 30, 4, 1);
    EXPECT_TRUE(loops(clean.mix, 2).empty());
    const LoopedMix shortMix(19.5, 4, 4, 8); // under 20 s
    EXPECT_TRUE(loops(shortMix.mix, 2).empty());
    Findings none;
    findLoops({LoopedMix(45.0, 30, 4, 8).mix}, kMixRate, {}, Options{}, none, nullptr, 2);
    EXPECT_TRUE(none.empty()); // no window tempos
}

// A loop is heard as one left running when the track plays before it and comes back after it.
// The same loop cut so that it opens the recording, or so that the recording ends while it still
// repeats or soon after, is still reported, but below the confidence shown by default: a track's
// opening or closing phrase repeats sample for sample as often.
TEST(Loops, ALoopAtTheRecordingsEdgeIsLowConfidence) {
    const LoopedMix looped(45.0, 30, 4, 8);
    const auto start = static_cast<std::ptrdiff_t>(looped.first);
    const auto cycle = static_cast<std::ptrdiff_t>(looped.cycle);
    const std::vector<float> opening(looped.mix.begin() + start, looped.mix.end());
    const std::vector<float> closing(looped.mix.begin(), looped.mix.begin() + start + 6 * cycle);
    // The loop ends and the track comes back, but the recording stops 3 s later.
    const std::vector<float> fading(looped.mix.begin(),
                                    looped.mix.begin() + start + 8 * cycle + 3 * kMixRate);
    struct Case {
        const char* what;
        const std::vector<float>& audio;
        bool edge;
        const char* note;
    };
    for (const Case& c : {Case{"inside", looped.mix, false, nullptr},
                          Case{"opening", opening, true, "; at the recording's start)"},
                          Case{"closing", closing, true, "; at the recording's end)"},
                          Case{"fading", fading, true, "; at the recording's end)"}}) {
        const auto found = loops(c.audio, 2);
        ASSERT_EQ(found.size(), 1u) << c.what;
        EXPECT_EQ(found[0].confidence < 0.7, c.edge) << c.what << ": " << found[0].confidence;
        EXPECT_GE(found[0].confidence, 0.5) << c.what;
        if (c.note) EXPECT_NE(found[0].note.find(c.note), std::string::npos) << found[0].note;
    }
}

// The music around the loop: a DJ's loop is cut out of the track, the beats before it leading in
// from other bars and the beats after it being the track further on; a phrase the track itself
// repeats sample for sample was already playing alike before its first exact cycle, or goes on
// after its last one, with a layer come in (here a high tone, which leaves the mids as they were),
// and is reported below the confidence shown by default.
TEST(Loops, APhraseTheBarsAroundPlayAlikeIsLowConfidence) {
    const LoopedMix looped(60.0, 30, 8, 3);
    const size_t first = looped.first, cycle = looped.cycle;
    double power = 0.0;
    for (size_t i = 0; i < cycle; ++i) power += looped.mix[first + i] * looped.mix[first + i];
    const double level = 0.5 * std::sqrt(2.0 * power / static_cast<double>(cycle));
    // The loop's cell with the high tone over it, at `at`.
    const auto layered = [&](size_t at) {
        std::vector<float> out = looped.mix;
        std::copy_n(out.begin() + static_cast<std::ptrdiff_t>(first), cycle,
                    out.begin() + static_cast<std::ptrdiff_t>(at));
        for (size_t i = 0; i < cycle; ++i)
            out[at + i] += static_cast<float>(level * std::sin(2.0 * std::numbers::pi * 3500.0 *
                                                               static_cast<double>(i) / kMixRate));
        return out;
    };
    struct Case {
        std::vector<float> audio;
        const char* doubt; // nullptr: a loop left running
    };
    const Case cases[] = {{looped.mix, nullptr},
                          {layered(first + 3 * cycle), "; the phrase goes on after it)"},
                          {layered(first - cycle), "; the bars before it played it alike)"}};
    for (const Case& c : cases) {
        const std::string name = c.doubt ? c.doubt : "a loop left running";
        const auto found = loops(c.audio, 2);
        ASSERT_EQ(found.size(), 1u) << name;
        EXPECT_NEAR(found[0].start, looped.start(), 0.05) << name;
        EXPECT_EQ(found[0].repeats, 3) << name;
        EXPECT_EQ(found[0].confidence < 0.7, c.doubt != nullptr) << name << found[0].confidence;
        if (c.doubt) EXPECT_NE(found[0].note.find(c.doubt), std::string::npos) << found[0].note;
    }
}

// One- and two-beat loops in club styles, with the beat at the track's own tempo or misread by
// the window tempo. A cycle of whole samples drifts against the beat grid by a sample or two per
// cycle, often an odd number, and a loop is often first seen a few short cycles before it starts:
// neither may lengthen the period reported. One beat played eight times runs eight beats, which
// no cycle of three beats or more repeats three times.
TEST(Loops, OneAndTwoBeatLoopsKeepTheirPeriod) {
    using testaudio::ClubStyle;
    struct Case {
        ClubStyle style;
        double bpm;
        int firstBeat, beats, cycles;
        double read = 0.0; // the window tempo, when not the track's own
    };
    const Case cases[] = {
        {ClubStyle::DrumAndBass, 174.0, 41, 1, 12}, // an odd drift: once missed altogether
        {ClubStyle::House, 124.0, 40, 2, 12},       // once reported as 6 beats × 4
        {ClubStyle::House, 124.0, 41, 2, 16},       // once reported as 4 beats × 8
        {ClubStyle::HipHop, 90.0, 41, 1, 12},
        {ClubStyle::Dubstep, 140.0, 40, 2, 8},
        // One beat × 8, once missed in every style.
        {ClubStyle::House, 124.0, 44, 1, 8},
        {ClubStyle::Techno, 132.0, 45, 1, 8},
        {ClubStyle::DrumAndBass, 174.0, 62, 1, 8},
        {ClubStyle::Dubstep, 140.0, 47, 1, 8},
        {ClubStyle::HalfTime, 145.0, 49, 1, 8},
        {ClubStyle::HipHop, 90.0, 31, 1, 8},
        // Half-time drums read at ¾ of their tempo: 2 × 8 was once reported as 3 beats × 4, and
        // 1 × 8 missed.
        {ClubStyle::HalfTime, 146.3, 40, 2, 8, 146.3 * 0.75},
        {ClubStyle::HalfTime, 146.3, 45, 1, 8, 146.3 * 0.75},
        // Read at half their tempo, one beat × 8 is four beats of the window: once missed.
        {ClubStyle::House, 140.0, 44, 1, 8, 70.0},
        {ClubStyle::DrumAndBass, 174.0, 62, 1, 8, 87.0},
    };
    for (const Case& c : cases) {
        testaudio::ClubTrack t;
        t.style = c.style;
        t.bpm = c.bpm;
        t.seconds = 45.0;
        t.seed = 7 + static_cast<uint32_t>(c.style);
        auto mix = testaudio::clubTrack(t);
        const size_t first = testaudio::produced::at(t.beatTime(c.firstBeat));
        testaudio::produced::djLoop(
            mix, first, testaudio::produced::at(t.beatTime(c.firstBeat + c.beats)) - first,
            c.cycles);
        const double read = c.read > 0.0 ? c.read : c.bpm;
        Findings found;
        findLoops({mix}, kMixRate, {read, read}, Options{}, found, nullptr, 2);
        const std::string what = std::string(testaudio::clubStyleName(c.style)) + " " +
                                 std::to_string(c.beats) + " × " + std::to_string(c.cycles) +
                                 " read at " + std::to_string(read);
        if (found.size() != 1u) {
            ADD_FAILURE() << what << ": " << found.size() << " loops";
            continue;
        }
        EXPECT_NEAR(found[0].period, c.beats * 60.0 / c.bpm, 2e-4) << what;
        EXPECT_NEAR(found[0].repeats, c.cycles, 1) << what;
        EXPECT_NEAR(found[0].start, t.beatTime(c.firstBeat), 0.1) << what;
        // The note names the cycle in beats of the tempo read.
        const double beats = c.beats * read / c.bpm;
        char length[16];
        std::snprintf(length, sizeof length, "%.3g-beat loop × ", beats);
        EXPECT_EQ(found[0].note.rfind(length, 0), 0u) << found[0].note;
    }
}

// What a track does on purpose is no loop left running: its own beats, near-alike one after
// the other (most of all in four-on-the-floor styles under a quiet pad or with the drums alone),
// and a one-bar drum loop copied sample for sample under music that goes on.
TEST(Loops, ATracksOwnRepetitionIsNoLoop) {
    using testaudio::ClubStyle;
    for (ClubStyle style : {ClubStyle::House, ClubStyle::Techno, ClubStyle::DrumAndBass,
                            ClubStyle::Dubstep, ClubStyle::HalfTime, ClubStyle::HipHop}) {
        testaudio::ClubTrack t;
        t.style = style;
        t.bpm = style == ClubStyle::HipHop ? 90.0 : 128.0;
        t.seconds = 25.0;
        t.seed = 5 + static_cast<uint32_t>(style);
        t.offBeatBass = true;
        std::vector<std::pair<std::vector<float>, std::string>> variants;
        variants.emplace_back(testaudio::clubTrack(t), "");
        variants.emplace_back(testaudio::produced::withDrumLoop(t, 1), " with a drum loop");
        if (style == ClubStyle::House || style == ClubStyle::Techno) {
            testaudio::ClubTrack quiet = t;
            quiet.music = 0.3;
            variants.emplace_back(testaudio::clubTrack(quiet), " under a quiet pad");
        }
        // Drums alone that repeat a bar sample for sample, as the techno drums do, are a loop
        // to anyone listening: the house drums, near-alike from beat to beat, are not.
        if (style == ClubStyle::House) {
            testaudio::ClubTrack drums = t;
            drums.music = 0.0;
            variants.emplace_back(testaudio::clubTrack(drums), ", drums alone");
        }
        for (const auto& [audio, how] : variants) {
            Findings found;
            findLoops({audio}, kMixRate, {t.bpm}, Options{}, found, nullptr, 2);
            EXPECT_TRUE(found.empty())
                << testaudio::clubStyleName(style) << how << ": " << found[0].note;
        }
    }
}

// A loop left running freezes the whole mix; a producer's drum loop, copied sample for sample bar
// after bar (or half bar after half bar), runs under chords and a bass that go on. In music of
// the second generator, eight bars of such a drum loop are no loop; two beats of the same track
// looped eight times further on are.
TEST(Loops, ADrumLoopUnderChangingMusicIsNoLoopLeftRunning) {
    using testaudio::GrooveStyle;
    struct Case {
        GrooveStyle style;
        double bpm, loopBars;
    };
    const Case cases[] = {{GrooveStyle::House, 124.0, 1.0},
                          {GrooveStyle::Techno, 130.0, 0.5},
                          {GrooveStyle::DrumAndBass, 172.0, 1.0},
                          {GrooveStyle::HipHop, 90.0, 0.5}};
    constexpr int kDrumLoopFrom = 4, kDrumLoopTo = 12, kDjLoopBar = 18, kDjBeats = 2, kDjCycles = 8;
    for (const Case& c : cases) {
        PlainGroove g(c.style, c.bpm, 11 + static_cast<uint32_t>(c.style));
        auto& t = g.track;
        const double beat = g.beat;
        const auto barTime = [&](double b) { return g.barTime(b); };
        t.seconds = barTime(kDjLoopBar + 6);
        testaudio::GrooveTrack drumsOnly = t, musicOnly = t;
        drumsOnly.music = 0.0;
        musicOnly.drums = 0.0;
        auto mix = testaudio::grooveTrack(drumsOnly);
        const auto music = testaudio::grooveTrack(musicOnly);
        const size_t from = sampleAt(barTime(kDrumLoopFrom));
        const size_t period = sampleAt(barTime(kDrumLoopFrom + c.loopBars)) - from;
        for (size_t i = from + period; i < sampleAt(barTime(kDrumLoopTo)); ++i)
            mix[i] = mix[i - period];
        for (size_t i = 0; i < mix.size(); ++i) mix[i] = 0.6f * mix[i] + 0.2f * music[i];
        const size_t first = sampleAt(barTime(kDjLoopBar));
        testaudio::produced::djLoop(
            mix, first, sampleAt(barTime(kDjLoopBar) + kDjBeats * beat) - first, kDjCycles);

        Findings found;
        findLoops({mix}, kMixRate, {c.bpm, c.bpm}, Options{}, found, nullptr, 2);
        const std::string what = testaudio::grooveStyleName(c.style);
        std::string notes;
        for (const Finding& f : found) notes += " " + std::to_string(f.start) + " s " + f.note;
        ASSERT_EQ(found.size(), 1u) << what << ":" << notes;
        EXPECT_NEAR(found[0].start, barTime(kDjLoopBar), 0.1) << what;
        EXPECT_NEAR(found[0].period, kDjBeats * beat, 2e-3) << what;
    }
}

// A loop left running is cut out of the track that plays before it and comes back after it: the
// track's bars around go on with the cell's pattern. A breakdown's chord held for two bars, its
// stabs the same each beat, repeats sample for sample as often and gives way to the next part;
// its cell is like neither side and, with too few cycles to tell by their count, is reported below
// the confidence shown by default.
TEST(Loops, AFewCyclesUnlikeTheMusicEitherSideAreThePartsOwn) {
    PlainGroove g(testaudio::GrooveStyle::Techno, 130.0, 23);
    auto& t = g.track;
    const double beat = g.beat;
    const auto barTime = [&](double b) { return g.barTime(b); };
    constexpr int kPartBar = 12, kBeats = 2, kCycles = 5;
    t.seconds = barTime(kPartBar + 12);
    const auto track = testaudio::grooveTrack(t);
    const size_t first = sampleAt(barTime(kPartBar));
    const size_t cycle = sampleAt(barTime(kPartBar) + kBeats * beat) - first;

    // A part with the drums and bass out, the same two beats each cycle, for as long as the loop
    // below: a chord stabbed on each beat, or a chord held through each cycle.
    const auto part = [&](bool held) {
        auto audio = track;
        for (size_t i = 0; i < static_cast<size_t>(kCycles) * cycle; ++i) {
            const double u = static_cast<double>(i % cycle) / kMixRate;
            const double s = held ? u : std::fmod(u, beat);
            const double root = held || u < beat ? 220.0 : 196.0;
            double v = 0.0;
            for (double ratio : {1.0, 1.2, 1.5, 2.0})
                v += std::sin(2.0 * std::numbers::pi * root * ratio * s);
            const double envelope = held ? std::min(1.0, s / 0.03) : std::exp(-s / 0.15);
            audio[first + i] = static_cast<float>(0.08 * v * envelope);
        }
        return audio;
    };
    // A loop left running over the same beats of the track.
    auto looped = track;
    testaudio::produced::djLoop(looped, first, cycle, kCycles);

    Findings found;
    findLoops({looped}, kMixRate, {t.bpm, t.bpm}, Options{}, found, nullptr, 2);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0].start, static_cast<double>(first) / kMixRate, 0.25);
    EXPECT_GE(found[0].confidence, 0.7) << found[0].note;
    for (const bool held : {false, true}) {
        found.clear();
        findLoops({part(held)}, kMixRate, {t.bpm, t.bpm}, Options{}, found, nullptr, 2);
        EXPECT_TRUE(found.empty()) << held << ": " << (found.empty() ? "" : found[0].note);
    }
}

// A producer's drum loop may continue a beat that the bars before it played nearly alike, only
// not sample for sample; over a few cycles a loop left running there would change nothing heard,
// and it is reported below the confidence shown by default.
TEST(Loops, AFewCyclesOfABeatPlayedAlikeBeforeAreTheTracksOwn) {
    PlainGroove g(testaudio::GrooveStyle::Techno, 130.0, 29);
    auto& t = g.track;
    const double beat = g.beat;
    const auto barTime = [&](double b) { return g.barTime(b); };
    constexpr int kLoopBar = 12, kCycles = 4;
    t.seconds = barTime(kLoopBar + 12);
    auto track = testaudio::grooveTrack(t);
    const size_t first = sampleAt(barTime(kLoopBar));
    const size_t cycle = sampleAt(barTime(kLoopBar) + 2.0 * beat) - first;
    // The two beats before the loop play its cell nearly alike, under a chord of their own.
    double power = 0.0;
    for (size_t i = 0; i < cycle; ++i) power += track[first + i] * track[first + i];
    const double chord = 0.2 * std::sqrt(2.0 * power / static_cast<double>(cycle));
    for (size_t i = 0; i < cycle; ++i) {
        const double u = static_cast<double>(i) / kMixRate;
        track[first - cycle + i] =
            static_cast<float>(0.9 * track[first + i] + 0.1 * track[first - cycle + i] +
                               chord * (std::sin(2.0 * std::numbers::pi * 440.0 * u) +
                                        std::sin(2.0 * std::numbers::pi * 660.0 * u)));
    }
    testaudio::produced::djLoop(track, first, cycle, kCycles);

    Findings found;
    findLoops({track}, kMixRate, {t.bpm, t.bpm}, Options{}, found, nullptr, 2);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_LT(found[0].confidence, 0.7) << found[0].note;
    EXPECT_NE(found[0].note.find("the music before played it alike"), std::string::npos)
        << found[0].note;
}

// A loop left running replays one cycle, and every pair of its cycles is as alike as any other.
// A phrase the track writes as two cycles, the second answering the first with a note, and plays
// again alternates: every other cycle is the same audio while neighbours differ. A part whose
// cycles change halfway (two cycles, then two with a louder note) is the music moving on. Neither
// is a loop; a loop whose cycle is no whole number of samples (a deck played off its own rate,
// every cycle half a sample later than a whole-sample one) still is.
TEST(Loops, CyclesThatAlternateOrChangeHalfwayAreNoLoop) {
    struct Case {
        const char* cycles; // one letter a cycle: A the cell, B the cell with a note added
        double noteDb;      // the note's power against the cell's
        double extraSample; // the cycle's length past whole samples
        int foundBeats;     // the loop's cycle; 0: no loop
    };
    const Case cases[] = {
        {"ABAB", -20.0, 0.0, 0},     // a phrase of two cycles played twice
        {"AABB", -10.0, 0.0, 0},     // cycles that change halfway
        {"AAAAAAAA", -20.0, 0.5, 4}, // a loop off the sample grid
        {"ABABABAB", -20.0, 0.0, 8}, // the two-cycle phrase four times over: its own loop
    };
    const double beat = 60.0 / 124.0;
    for (const Case& c : cases) {
        testaudio::MixPlan plan;
        plan.planted = false;
        plan.seconds = 75.0;
        auto mix = testaudio::plantedMix(plan);
        const size_t first = sampleAt(plan.beatTime(61));
        const double period = std::round(4.0 * beat * kMixRate) + c.extraSample; // samples
        // The cell read at any time u (seconds into a cycle): a kick on each beat, hats on the
        // eighths and a held chord; the note sounds through the second half of the cycle.
        const double cellSeconds = period / kMixRate;
        const auto cell = [&](double u, bool note) {
            const double tau = 2.0 * std::numbers::pi;
            const double b = std::fmod(u, beat), e = std::fmod(u, beat / 2.0);
            double v = 0.5 * std::sin(tau * 55.0 * b) * std::exp(-b / 0.12);
            for (double hz : {2900.0, 3700.0, 4300.0})
                v += 0.06 * std::sin(tau * hz * e) * std::exp(-e / 0.03);
            for (double hz : {220.0, 277.2, 329.6}) v += 0.08 * std::sin(tau * hz * u);
            if (note && u >= cellSeconds / 2.0)
                v += 0.32 * std::pow(10.0, c.noteDb / 20.0) * std::sin(tau * 660.0 * u);
            return v;
        };
        const std::string pattern = c.cycles;
        const auto length = static_cast<size_t>(std::floor(period * pattern.size()));
        for (size_t i = 0; i < length; ++i) {
            const double at = static_cast<double>(i) / period;
            const auto k = static_cast<size_t>(at);
            mix[first + i] = static_cast<float>(cell((at - k) * cellSeconds, pattern[k] == 'B'));
        }
        const auto found = loops(mix, 2);
        std::string notes;
        for (const Finding& f : found) notes += " " + std::to_string(f.start) + " s " + f.note;
        ASSERT_EQ(found.size(), c.foundBeats > 0 ? 1u : 0u) << c.cycles << ":" << notes;
        if (c.foundBeats > 0)
            EXPECT_NEAR(found[0].period, c.foundBeats * beat, 0.01 * beat) << c.cycles << notes;
    }
}

// An echo-out repeats a deck's last beat exactly, each repeat fainter by the delay's feedback,
// and is no loop; a loop left running keeps its level, and so does one the DJ fades out slowly.
TEST(Loops, AnEchoOutIsNoLoop) {
    constexpr int kFirstBeat = 40, kBeats = 1, kCycles = 8;
    struct Case {
        double gainPerCycle;
        bool loop;
    };
    for (const Case& c : {Case{0.55, false}, Case{0.3, false}, Case{1.0, true}, Case{0.95, true}}) {
        LoopedMix looped(45.0, kFirstBeat, kBeats, kCycles);
        double gain = 1.0;
        for (size_t k = 1; k < kCycles; ++k) {
            gain *= c.gainPerCycle;
            for (size_t i = 0; i < looped.cycle; ++i)
                looped.mix[looped.first + k * looped.cycle + i] =
                    static_cast<float>(gain * looped.mix[looped.first + i]);
        }
        const auto found = loops(looped.mix, 2);
        const bool loopThere = std::any_of(found.begin(), found.end(), [&](const Finding& f) {
            return f.start < looped.start() + kCycles * looped.cycle / double(kMixRate) &&
                   f.end > looped.start();
        });
        EXPECT_EQ(loopThere, c.loop) << c.gainPerCycle;
    }
}
