// Timing jumps, their locator, and beat clashes, on kick patterns built at a known tempo.
#include "scan/timing/timing_detectors.h"
#include "scan/timing/timing_jump_locator.h"
#include "support/groove_music.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

using namespace quillbarrow;
using namespace quillbarrow::scan;

namespace {

// A kick (a decaying 60 Hz burst) on every beat at `bpm`; from `shiftFrom` seconds on the beats
// land `shift` seconds later, and over [clashFrom, clashTo) a second kick sounds half a beat off.
std::vector<float> kicks(uint32_t rate, double seconds, double bpm, double shiftFrom = 1e9,
                         double shift = 0.0, double clashFrom = 1e9, double clashTo = 1e9) {
    std::vector<float> out(static_cast<size_t>(seconds * rate), 0.0f);
    const auto add = [&](double at) {
        const auto first = static_cast<size_t>(std::llround(at * rate));
        for (size_t i = 0; i < rate / 5 && first + i < out.size(); ++i) {
            const double t = static_cast<double>(i) / rate;
            out[first + i] += static_cast<float>(0.8 * std::exp(-t / 0.05) *
                                                 std::sin(2.0 * std::numbers::pi * 60.0 * t));
        }
    };
    const double beat = 60.0 / bpm;
    for (double t = 0.25; t < seconds; t += beat) {
        add(t >= shiftFrom ? t + shift : t);
        if (t + beat / 2 >= clashFrom && t + beat / 2 < clashTo) add(t + beat / 2);
    }
    return out;
}

// A minute of a house groove at 124 BPM without produced events.
testaudio::GrooveTrack houseGroove(uint32_t seed) {
    testaudio::GrooveTrack track;
    track.style = testaudio::GrooveStyle::House;
    track.bpm = 124.0;
    track.seconds = 64.0;
    track.seed = seed;
    track.events = false;
    return track;
}

} // namespace

TEST(TimingJumps, AStepThatHoldsIsReportedWithItsSize) {
    struct Case {
        double shiftMs;
        bool reported;
    };
    const Case cases[] = {{40.0, true}, {-30.0, true}, {20.0, false}};
    for (const auto& c : cases) {
        const PlanarChannels mix{kicks(kAnalysisRate, 60.0, 120.0, 30.1, c.shiftMs / 1000.0)};
        Findings found;
        findTimingJumps(mix, kAnalysisRate, {120.0, 120.0}, Options{}, found);
        ASSERT_EQ(found.size(), c.reported ? 1u : 0u) << c.shiftMs;
        if (!c.reported) continue;
        EXPECT_EQ(found[0].kind, kTimingJump);
        EXPECT_LE(found[0].start, 30.1);
        EXPECT_GE(found[0].end, 30.1);
        EXPECT_NEAR(found[0].magnitude, c.shiftMs, 2.0);
        // Bare kicks on every beat pin the step in every band: sure however small it is.
        EXPECT_GE(found[0].confidence, 0.9);
        char note[96];
        std::snprintf(note, sizeof note, "beats land %+.0f ms from before", found[0].magnitude);
        EXPECT_EQ(found[0].note, note);
    }
}

// A jump's confidence grows with its size unless the measurement pinned the step: the bars either
// side matching across the stretch, each side steady, two bands or more agreeing and the turn
// holding most of the evidence. Each of these missing leaves the size to decide.
TEST(TimingJumps, ConfidenceOfAPinnedStepAndOfOneNotPinned) {
    TimingJump pinned;
    pinned.valid = pinned.located = true;
    pinned.acrossMatch = 0.9;
    pinned.sidesSteady = 0.8;
    pinned.bandsAgreeing = 3;
    pinned.turnShare = 0.9;
    EXPECT_EQ(timingJumpConfidence(40.0, pinned, 60.0), 0.9);
    EXPECT_EQ(timingJumpConfidence(-120.0, pinned, 60.0), 1.0);
    struct Case {
        const char* what;
        TimingJump jump;
    };
    std::vector<Case> cases(5, Case{"", pinned});
    cases[0] = {"read from two grids, not across bars", TimingJump{}};
    cases[1].what = "folds match loosely", cases[1].jump.acrossMatch = 0.5;
    cases[2].what = "a side unsteady", cases[2].jump.sidesSteady = 0.3;
    cases[3].what = "one band alone", cases[3].jump.bandsAgreeing = 1;
    cases[4].what = "turn weak", cases[4].jump.turnShare = 0.3;
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(timingJumpConfidence(40.0, c.jump, 60.0), 40.0 / 60.0) << c.what;
        EXPECT_DOUBLE_EQ(timingJumpConfidence(-90.0, c.jump, 60.0), 1.0) << c.what;
    }
}

// A 40-ms nudge in a house groove is pinned and shown under the default filter.
TEST(TimingJumps, ASmallNudgeInAGrooveIsSure) {
    const testaudio::GrooveTrack track = houseGroove(7);
    std::vector<float> audio = testaudio::grooveTrack(track);
    constexpr double kNudgeAt = 31.0;
    const auto at = static_cast<std::ptrdiff_t>(kNudgeAt * kAnalysisRate);
    audio.insert(audio.begin() + at, static_cast<size_t>(0.04 * kAnalysisRate), 0.0f);
    const PlanarChannels mix{audio};
    Findings found;
    findTimingJumps(mix, kAnalysisRate, {124.0, 124.0, 124.0}, Options{}, found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0].magnitude, 40.0, 4.0);
    EXPECT_GE(found[0].confidence, 0.7);
}

TEST(TimingJumps, NothingInShortMixesOrWithoutTempos) {
    const PlanarChannels shortMix{kicks(kAnalysisRate, 19.0, 120.0, 10.0, 0.04)};
    Findings found;
    findTimingJumps(shortMix, kAnalysisRate, {120.0}, Options{}, found);
    const PlanarChannels mix{kicks(kAnalysisRate, 60.0, 120.0, 30.1, 0.04)};
    findTimingJumps(mix, kAnalysisRate, {}, Options{}, found);
    findTimingJumps(mix, kAnalysisRate, {0.0, 0.0}, Options{}, found);
    EXPECT_TRUE(found.empty());
}

// The caller starts the clash reading on this signal, so that the two whole-mix envelopes are
// never held at once: it comes once, before any jump is located, and changes nothing found.
TEST(TimingJumps, SaysOnceWhenItsEnvelopeIsGoneBeforeLocating) {
    const PlanarChannels mix{kicks(kAnalysisRate, 60.0, 120.0, 30.1, 0.04)};
    Findings plain, told;
    findTimingJumps(mix, kAnalysisRate, {120.0, 120.0}, Options{}, plain);
    int calls = 0;
    size_t foundWhenTold = 99;
    findTimingJumps(mix, kAnalysisRate, {120.0, 120.0}, Options{}, told, 2, nullptr, [&] {
        ++calls;
        foundWhenTold = told.size();
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(foundWhenTold, 0u);
    ASSERT_EQ(told.size(), 1u);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(told[0].start, plain[0].start);
    EXPECT_EQ(told[0].magnitude, plain[0].magnitude);
    EXPECT_EQ(told[0].confidence, plain[0].confidence);

    const PlanarChannels shortMix{kicks(kAnalysisRate, 19.0, 120.0, 10.0, 0.04)};
    findTimingJumps(shortMix, kAnalysisRate, {120.0}, Options{}, told, 2, nullptr,
                    [&] { ++calls; });
    EXPECT_EQ(calls, 1); // nothing read, nothing let go
}

TEST(TimingJumpLocator, FindsTheOnsetWhereTheBeatsChangeGrid) {
    const PlanarChannels mix{kicks(kAnalysisRate, 60.0, 120.0, 30.1, 0.04)};
    const TimingJump jump = locateTimingJump(mix, kAnalysisRate, 26.0, 34.0, 120.0);
    EXPECT_TRUE(jump.valid);
    EXPECT_TRUE(jump.located);
    EXPECT_NEAR(jump.step, 0.04, 0.002);
    EXPECT_NEAR(jump.beat, 0.5, 0.001);
    EXPECT_NEAR(jump.at, 30.25 + 0.04, 0.02); // the first kick on the new grid

    const TimingJump none[] = {
        locateTimingJump(mix, kAnalysisRate, 26.0, 34.0, 0.0),   // no hint
        locateTimingJump(mix, kAnalysisRate, 34.0, 26.0, 120.0), // reversed range
        locateTimingJump(mix, kAnalysisRate, std::nan(""), 34.0, 120.0),
        locateTimingJump({}, kAnalysisRate, 26.0, 34.0, 120.0),
        locateTimingJump(mix, kAnalysisRate, 10.0, 14.0, 120.0), // no jump there
    };
    for (const auto& j : none) EXPECT_FALSE(j.valid);
}

// Syncopated breaks (kicks off the beat, ghost notes, half-time snares) repeat by the bar, not by
// the beat: the step is read from whole bars either side, and the onset after the nudge found.
TEST(TimingJumpLocator, PinsJumpsInBreakbeatStyles) {
    using testaudio::GrooveStyle;
    struct Case {
        GrooveStyle style;
        double bpm, stepMs;
    };
    const Case cases[] = {{GrooveStyle::Breakbeat, 130.0, 40.0},
                          {GrooveStyle::DrumAndBass, 174.0, -120.0},
                          {GrooveStyle::Dubstep, 140.0, 150.0},
                          {GrooveStyle::HipHop, 92.0, -120.0},
                          {GrooveStyle::Garage, 132.0, 150.0}};
    constexpr double kNudgeAt = 31.0;
    for (const Case& c : cases) {
        testaudio::GrooveTrack track;
        track.style = c.style;
        track.bpm = c.bpm;
        track.seconds = 64.0;
        track.seed = 3;
        track.events = false;
        std::vector<float> audio = testaudio::grooveTrack(track);
        // The platter nudged at kNudgeAt: later music lands the step later (silence fills it) or
        // earlier (the step's samples are gone).
        const auto at = static_cast<std::ptrdiff_t>(kNudgeAt * kAnalysisRate);
        const auto samples = static_cast<std::ptrdiff_t>(c.stepMs / 1000.0 * kAnalysisRate);
        if (samples > 0)
            audio.insert(audio.begin() + at, static_cast<size_t>(samples), 0.0f);
        else
            audio.erase(audio.begin() + at, audio.begin() + at - samples);
        const PlanarChannels mix{audio};
        const TimingJump jump =
            locateTimingJump(mix, kAnalysisRate, kNudgeAt - 4.0, kNudgeAt + 4.0, c.bpm);
        const std::string name = testaudio::grooveStyleName(c.style);
        ASSERT_TRUE(jump.valid && jump.located) << name;
        EXPECT_NEAR(jump.step * 1000.0, c.stepMs, 4.0) << name;
        // The first onset on the new grid follows the nudge within a beat (and an onset's rise).
        EXPECT_GE(jump.at, kNudgeAt - 0.05) << name;
        EXPECT_LE(jump.at, kNudgeAt + 60.0 / c.bpm + 0.05) << name;
        EXPECT_TRUE(jump.sameMusic) << name;
    }
}

// Another track's drums coming in half a beat off move the strongest hits, but the bars after
// are not the bars before moved: no jump of the same music.
TEST(TimingJumpLocator, DrumsComingInAreNotTheSameMusicMoved) {
    const testaudio::GrooveTrack track = houseGroove(5);
    std::vector<float> audio = testaudio::grooveTrack(track);
    testaudio::GrooveTrack other = track;
    other.style = testaudio::GrooveStyle::Techno;
    other.seed = 9;
    other.music = 0.0;
    other.firstBeat = track.firstBeat + 30.0 / track.bpm; // half a beat off
    const std::vector<float> drums = testaudio::grooveTrack(other);
    constexpr double kInAt = 31.0;
    for (size_t i = static_cast<size_t>(kInAt * kAnalysisRate); i < audio.size(); ++i)
        audio[i] += 1.5f * drums[i];
    const PlanarChannels mix{audio};
    const TimingJump jump = locateTimingJump(mix, kAnalysisRate, kInAt - 4.0, kInAt + 4.0, 124.0);
    EXPECT_FALSE(jump.valid && jump.located && jump.sameMusic)
        << jump.step * 1000.0 << " ms at " << jump.at;
}

TEST(BeatClashes, RunsOfThreeWindowsOrMore) {
    struct Case {
        int32_t windows;
        bool reported;
    };
    for (const Case c : {Case{2, false}, Case{3, true}, Case{5, true}}) {
        Findings found;
        ClashRun run{40.0, c.windows};
        closeClashRun(run, 40.0 + 4.0 * c.windows, Options{}, found);
        EXPECT_EQ(run.start, -1.0);
        EXPECT_EQ(run.length, 0);
        ASSERT_EQ(found.size(), c.reported ? 1u : 0u);
        if (!c.reported) continue;
        EXPECT_EQ(found[0].kind, kBeatClash);
        EXPECT_EQ(found[0].confidence, std::min(0.25 * c.windows, 1.0));
        EXPECT_EQ(found[0].note, "two beat phases for " + std::to_string(4 * c.windows) + " s");
    }
}

TEST(BeatClashes, ReadingsOfOneClashAreListedOnce) {
    // A drifting deck's run that reached two phase runs used to stretch both to each other, and
    // the one clash was listed twice. Findings before `first` and of other kinds stay as they are.
    Findings found = {{kBeatClash, 10.0, 20.0, 0.9, "earlier stage"},
                      {kBeatClash, 100.0, 120.0, 0.75, "two beat phases for 20 s"},
                      {kTimingJump, 105.0, 106.0, 0.5, "jump"},
                      {kBeatClash, 100.0, 140.0, 1.0, "two beat phases for 40 s"},
                      {kBeatClash, 140.0, 150.0, 0.5, "two beat phases for 10 s"},
                      {kBeatClash, 200.0, 212.0, 0.75, "two beat phases for 12 s"}};
    mergeOverlappingClashes(found, 1);
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].note, "earlier stage");
    EXPECT_EQ(found[1].kind, kTimingJump);
    EXPECT_EQ(found[2].start, 100.0);
    EXPECT_EQ(found[2].end, 150.0);
    EXPECT_EQ(found[2].confidence, 1.0);
    EXPECT_EQ(found[2].note, "two beat phases for 50 s");
    EXPECT_EQ(found[3].start, 200.0);
    EXPECT_EQ(found[3].end, 212.0);
}

TEST(BeatClashes, AClashAJumpExplainsIsNotMergedIntoOneBesideIt) {
    // A transition's clash ends 12 s before a timing jump; the windows read across the jump hear
    // two phases too. Merged, the transition's clash would reach the jump and go with it.
    const Finding jump{kTimingJump, 264.0, 272.0, 1.0, "jump"};
    const Finding transition{kBeatClash, 212.0, 252.0, 1.0, "two beat phases for 40 s"};
    const Finding acrossJump{kBeatClash, 248.0, 288.0, 1.0, "two beat phases for 40 s"};
    Findings found = {jump, transition, acrossJump};
    mergeOverlappingClashes(found, 1);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[1].start, 212.0);
    EXPECT_EQ(found[1].end, 252.0);
    EXPECT_EQ(found[2].start, 248.0);
    EXPECT_EQ(found[2].end, 288.0);
    // Both read across the jump, or without it, they are one clash.
    for (const Finding& before : {jump, Finding{kTimingJump, 600.0, 608.0, 1.0, "jump"}}) {
        Findings both = {
            before, {kBeatClash, 240.0, 266.0, 1.0, "two beat phases for 26 s"}, acrossJump};
        mergeOverlappingClashes(both, 1);
        ASSERT_EQ(both.size(), 2u);
        EXPECT_EQ(both[1].start, 240.0);
        EXPECT_EQ(both[1].end, 288.0);
    }
}

TEST(BeatClashes, PlacedByTheRealEnvelopeHop) {
    // At 1500 Hz the envelope hop is one sample, 0.67 ms: reading it as milliseconds would put
    // the windows at two thirds of their time and find the clash near 90–114 s instead.
    constexpr uint32_t kLowRate = 1500;
    const PlanarChannels mix{kicks(kLowRate, 120.0, 120.0, 1e9, 0.0, 60.0, 76.0)};
    Findings found;
    findBeatClashes(mix, kLowRate, {120.0, 120.0, 120.0, 120.0}, Options{}, found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0].start, 60.0, 4.0);
    EXPECT_NEAR(found[0].end, 76.0, 4.0);

    // Clashes need more than 48 s of audio.
    const PlanarChannels shortMix{kicks(kLowRate, 48.0, 120.0, 1e9, 0.0, 20.0, 48.0)};
    Findings none;
    findBeatClashes(shortMix, kLowRate, {120.0, 120.0}, Options{}, none);
    EXPECT_TRUE(none.empty());
}

TEST(BeatClashes, TwoPhasesLastingToTheEndAreTheMusicsOwn) {
    // Two phases from 30 s to the end: the windows stop 28 s before it, and the music past the
    // last one plays both phases as well, so they are the recording's own. The same two phases
    // with one phase on either side stay a clash.
    constexpr uint32_t kRate = 11025;
    const std::vector<double> tempos(4, 120.0);
    struct Case {
        double clashTo;
        bool reported;
    };
    for (const Case c : {Case{110.0, false}, Case{60.0, true}}) {
        Findings found;
        findBeatClashes({kicks(kRate, 110.0, 120.0, 1e9, 0.0, 30.0, c.clashTo)}, kRate, tempos,
                        Options{}, found);
        EXPECT_EQ(found.size(), c.reported ? 1u : 0u) << "two phases up to " << c.clashTo << " s";
    }
}
