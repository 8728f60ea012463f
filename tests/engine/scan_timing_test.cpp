// Timing jumps and their locator, on kick patterns built at a known tempo.
#include "scan/timing_jump/timing_detectors.h"
#include "scan/timing_jump/timing_jump_locator.h"
#include "support/groove_music.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <utility>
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

// Kicks on every beat at `bpm` whose grid moves by `moves[k].second` seconds (against the grid
// at the start) from `moves[k].first` seconds on.
std::vector<float> kicksMoving(uint32_t rate, double seconds, double bpm,
                               const std::vector<std::pair<double, double>>& moves) {
    std::vector<float> out(static_cast<size_t>(seconds * rate), 0.0f);
    const double beat = 60.0 / bpm;
    for (double t = 0.25; t < seconds; t += beat) {
        double at = t;
        for (const auto& [from, shift] : moves)
            if (t >= from) at = t + shift;
        const auto first = static_cast<size_t>(std::llround(at * rate));
        for (size_t i = 0; i < rate / 5 && first + i < out.size(); ++i) {
            const double s = static_cast<double>(i) / rate;
            out[first + i] += static_cast<float>(0.8 * std::exp(-s / 0.05) *
                                                 std::sin(2.0 * std::numbers::pi * 60.0 * s));
        }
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

// A record whose parts sit a quarter beat apart turns its grid to and fro by that much at every
// turn between them: the move read again is the record's own. A slip of another size in it is
// still a jump.
TEST(TimingJumps, ARecordTurningBetweenPartsAQuarterBeatApartDrawsNoJump) {
    const std::vector<std::pair<double, double>> turns{
        {48.1, 0.125}, {96.1, 0.0}, {144.1, 0.125}, {192.1, 0.0}};
    const std::vector<double> tempos(8, 120.0);
    Findings found;
    findTimingJumps(PlanarChannels{kicksMoving(kAnalysisRate, 240.0, 120.0, turns)}, kAnalysisRate,
                    tempos, Options{}, found);
    for (const Finding& f : found) ADD_FAILURE() << "a jump at " << f.start << ": " << f.note;

    auto slipped = turns;
    slipped.push_back({216.1, 0.040});
    found.clear();
    findTimingJumps(PlanarChannels{kicksMoving(kAnalysisRate, 240.0, 120.0, slipped)},
                    kAnalysisRate, tempos, Options{}, found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0].magnitude, 40.0, 2.0);
    EXPECT_LE(found[0].start, 216.1);
    EXPECT_GE(found[0].end, 216.1);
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
