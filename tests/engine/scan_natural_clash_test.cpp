// Beat clashes as DJs make them (another track out of phase over a club track, whole or only its
// drums, faded in and out, steady or drifting), the clean tracks that must stay quiet, and the
// edges of a clash that must not read as timing jumps.
#include "scan/beat_clash/beat_clash_detector.h"
#include "scan/scan_frame.h"
#include "scan/tempo/tempo_change_detector.h"
#include "scan/timing/timing_detectors.h"
#include "support/clash_music.h"
#include "support/groove_music.h"
#include "support/natural_mix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>

using namespace quillbarrow;
using namespace quillbarrow::scan;
using testaudio::ClubStyle;

namespace {

constexpr double kSeconds = 100.0;
constexpr double kFrom = 32.0, kTo = 56.0, kFade = 4.0;

enum class Layer { Whole, Drums, Drifting };

// `style` at `bpm` with a second track of the same style laid over [kFrom, kTo) half a beat off
// (drifting from 0.7 to about 0.35 of a beat when asked).
testaudio::ClubClash clashOf(ClubStyle style, double bpm, Layer layer) {
    const double beat = 60.0 / bpm;
    testaudio::ClubClash c =
        testaudio::sameStyleClash(style, bpm, kSeconds, bpm, 0.25 + beat / 2.0);
    if (layer == Layer::Drifting) {
        c.other.bpm = bpm * 1.004;
        const double otherBeat = 60.0 / c.other.bpm;
        const double at = 0.25 + std::round((kFrom - 0.25) / beat) * beat + 0.7 * beat;
        c.other.firstBeat = at - std::floor(at / otherBeat) * otherBeat;
    }
    c.from = kFrom;
    c.to = kTo;
    c.fade = kFade;
    c.otherDrumsOnly = layer == Layer::Drums;
    return c;
}

Findings clashesIn(const std::vector<float>& mono, double bpm) {
    Findings found;
    findBeatClashes({mono}, kAnalysisRate, std::vector<double>(4, bpm), Options{}, found);
    return found;
}

} // namespace

TEST(NaturalBeatClashes, FoundInEveryStyle) {
    struct Case {
        ClubStyle style;
        double bpm;
        Layer layer;
    };
    const Case cases[] = {
        {ClubStyle::House, 124.0, Layer::Whole},       {ClubStyle::Techno, 130.0, Layer::Drifting},
        {ClubStyle::DrumAndBass, 174.0, Layer::Whole}, {ClubStyle::Dubstep, 140.0, Layer::Drums},
        {ClubStyle::HalfTime, 140.0, Layer::Drifting}, {ClubStyle::HipHop, 90.0, Layer::Whole},
    };
    for (const Case& c : cases) {
        const Findings found =
            clashesIn(testaudio::clubClash(clashOf(c.style, c.bpm, c.layer)), c.bpm);
        const std::string name = std::string(testaudio::clubStyleName(c.style)) + " layer " +
                                 std::to_string(static_cast<int>(c.layer));
        ASSERT_EQ(found.size(), 1u) << name;
        EXPECT_EQ(found[0].kind, kBeatClash);
        // Inside the stretch and its fades (a window reaches 8 s past its start).
        EXPECT_GE(found[0].start, kFrom - kFade - 8.0) << name;
        EXPECT_LE(found[0].end, kTo + kFade + 8.0) << name;
        EXPECT_GE(found[0].end - found[0].start, 12.0) << name;
    }
}

// Another track's drums laid a third of a beat off over a backbeat: each kit strikes its phase
// on every half bar but leaves some beats of a bar without it, and the added phase is one the
// track plays neither before nor after the stretch.
TEST(NaturalBeatClashes, DrumsAThirdOfABeatOffOverABackbeat) {
    using testaudio::GrooveStyle;
    struct Case {
        GrooveStyle style;
        double bpm;
        bool laidOver; // the other drums laid over; otherwise the track alone stays quiet
    };
    const Case cases[] = {{GrooveStyle::DrumAndBass, 174.0, true},
                          {GrooveStyle::DrumAndBass, 174.0, false},
                          {GrooveStyle::Garage, 130.0, false},
                          {GrooveStyle::Trap, 140.0, false}};
    for (const auto& [style, bpm, laidOver] : cases) {
        testaudio::GrooveTrack track{style, bpm, kSeconds, 0.3, 9, true, 5};
        track.events = false;
        std::vector<float> mono = testaudio::grooveTrack(track);
        const std::string name = testaudio::grooveStyleName(style);
        if (!laidOver) {
            EXPECT_TRUE(clashesIn(mono, bpm).empty()) << name;
            continue;
        }
        testaudio::GrooveTrack other = track;
        other.seed += 777;
        other.music = 0.0;
        other.firstBeat += 60.0 / bpm / 3.0;
        const std::vector<float> drums = testaudio::grooveTrack(other);
        for (size_t i = 0; i < mono.size() && i < drums.size(); ++i) {
            const double t = static_cast<double>(i) / kAnalysisRate;
            const double g =
                std::clamp(std::min(t - kFrom + kFade, kTo + kFade - t) / kFade, 0.0, 1.0);
            mono[i] += static_cast<float>(0.8 * g * drums[i]);
        }
        const Findings found = clashesIn(mono, bpm);
        EXPECT_EQ(found.size(), 1u) << name;
        if (found.empty()) continue;
        EXPECT_GE(found[0].start, kFrom - kFade - 8.0) << name;
        EXPECT_LE(found[0].end, kTo + kFade + 8.0) << name;
    }
}

// Syncopated kicks (drum & bass, dubstep, half-time) and swung hip-hop put much of their onset
// weight off the beat, but only on some beats: no clash.
TEST(NaturalBeatClashes, NoneInCleanTracks) {
    const std::pair<ClubStyle, double> styles[] = {{ClubStyle::House, 124.0},
                                                   {ClubStyle::DrumAndBass, 174.0},
                                                   {ClubStyle::Dubstep, 140.0},
                                                   {ClubStyle::HalfTime, 140.0},
                                                   {ClubStyle::HipHop, 90.0}};
    for (const auto& [style, bpm] : styles) {
        const auto mono = testaudio::clubTrack({style, bpm, kSeconds, 0.25, 9, true, 3});
        EXPECT_TRUE(clashesIn(mono, bpm).empty()) << testaudio::clubStyleName(style);
    }
}

// Beat-matched tracks of a generated clean mix through their transitions. While the basses change
// hands, both tracks' hats and syncopated kicks sound on nearly every phase of the beat; while a
// filter sweep takes the outgoing track's lows away, its off-beat hats and bass notes stand out
// against the weakened kicks. In dubstep either can leave the hats the fullest phase, with the
// kicks and snares recurring half a beat from them. None is a second beat phase.
TEST(NaturalBeatClashes, NoneInTheTransitionsOfACleanMix) {
    struct Case {
        const char* what;
        ClubStyle style;
        double bpm;
        uint32_t seed;
        int tracks;
        double start, end; // the stretch checked, seconds of the mix
    };
    const Case cases[] = {
        {"half-time bass swap", ClubStyle::HalfTime, 145.0, 75, 2, 132.0, 232.0},
        {"half-time filter sweep", ClubStyle::HalfTime, 145.0, 75, 3, 280.0, 380.0},
        {"hip-hop bass swap", ClubStyle::HipHop, 90.0, 76, 5, 990.0, 1090.0},
        {"dubstep bass swap", ClubStyle::Dubstep, 140.0, 74, 2, 128.0, 228.0},
        {"dubstep filter sweep", ClubStyle::Dubstep, 140.0, 74, 3, 272.0, 372.0},
        // Two phases for 16 s where the grid goes on unmoved and nothing is added to it.
        {"dubstep bass swap on one grid", ClubStyle::Dubstep, 140.0, 274, 6, 600.0, 740.0},
    };
    for (const Case& c : cases) {
        testaudio::NaturalMixSpec spec;
        spec.style = c.style;
        spec.bpm = c.bpm;
        spec.tracks = c.tracks;
        spec.seed = c.seed;
        spec.renderFrom = c.start;
        spec.renderTo = c.end;
        testaudio::NaturalMix mix = testaudio::naturalMix(spec, 3);
        ASSERT_GT(mix.seconds(), c.end) << c.what;
        const std::vector<float> stretch(
            mix.audio.begin() + static_cast<ptrdiff_t>(c.start * kAnalysisRate),
            mix.audio.begin() + static_cast<ptrdiff_t>(c.end * kAnalysisRate));
        const Findings found = clashesIn(stretch, c.bpm);
        EXPECT_TRUE(found.empty())
            << c.what << ": clash at " << (found.empty() ? 0.0 : c.start + found[0].start) << " s";
    }
}

// Another track's drums fading in and out, 0.4 of a beat off, move the beats the phase measure
// sees by that much at each edge of the clash: the timing stage reports the clash, and no
// timing jump at its edges.
TEST(NaturalBeatClashes, EdgesOfADrumClashAreNoTimingJumps) {
    testaudio::ClubClash c = clashOf(ClubStyle::Techno, 130.0, Layer::Drums);
    c.other.firstBeat = c.base.firstBeat + 0.4 * 60.0 / 130.0;
    c.fade = 8.0;
    const auto mono = testaudio::clubClash(c);
    const std::vector<double> tempos(4, 130.0);

    Findings jumps; // the drums fade in and hand the grid back: a passing phase, no jump
    findTimingJumps({mono}, kAnalysisRate, tempos, Options{}, jumps);
    EXPECT_TRUE(jumps.empty());

    Findings found;
    runTimingDetector({mono}, kAnalysisRate, tempos, Options{}, nullptr, found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, kBeatClash);
    EXPECT_NEAR(found[0].start, kFrom, c.fade);
    EXPECT_NEAR(found[0].end, kTo, c.fade);
}

// A real jump 3 s after another track has faded out of a clash is the mix's own: it is reported
// beside the clash, not taken for the clash's edge.
TEST(NaturalBeatClashes, AJumpSoonAfterAClashIsStillAJump) {
    const testaudio::ClubClash c = clashOf(ClubStyle::House, 124.0, Layer::Whole);
    const auto clashed = testaudio::clubClash(c);
    constexpr double kJumpAt = kTo + kFade + 3.0, kStep = 0.12;
    std::vector<float> mono(clashed.size(), 0.0f);
    const auto at = static_cast<size_t>(kJumpAt * kAnalysisRate);
    const auto shift = static_cast<size_t>(kStep * kAnalysisRate);
    for (size_t i = 0; i < mono.size(); ++i) mono[i] = i < at ? clashed[i] : clashed[i - shift];

    Findings found;
    runTimingDetector({mono}, kAnalysisRate, std::vector<double>(4, 124.0), Options{}, nullptr,
                      found);
    const auto jump = std::find_if(found.begin(), found.end(),
                                   [](const Finding& f) { return f.kind == kTimingJump; });
    ASSERT_NE(jump, found.end());
    EXPECT_NEAR(jump->magnitude, kStep * 1000.0, 10.0);
    EXPECT_LT(jump->start, kJumpAt + 1.0);
    EXPECT_GT(jump->end, kJumpAt - 1.0);
    EXPECT_TRUE(std::any_of(found.begin(), found.end(),
                            [](const Finding& f) { return f.kind == kBeatClash; }));
}

// A loop left running replays one bar sample-exact: whatever off-beat hits that bar holds then
// sound on every bar alike, which no played pattern does. The whole check reports the loop, and
// no clash: one recording, not two decks.
TEST(NaturalBeatClashes, NoneInALoopLeftRunning) {
    const std::pair<ClubStyle, double> styles[] = {{ClubStyle::HipHop, 90.0},
                                                   {ClubStyle::Dubstep, 140.0}};
    for (const auto& [style, bpm] : styles) {
        auto mono = testaudio::clubTrack({style, bpm, kSeconds, 0.25, 9, true, 5});
        // Bar 13 played 12 times (about 30 s at 90 BPM).
        const double bar = 4.0 * 60.0 / bpm;
        const auto first = static_cast<size_t>(std::llround((0.25 + 13 * bar) * kAnalysisRate));
        const auto cycle =
            static_cast<size_t>(std::llround((0.25 + 14 * bar) * kAnalysisRate)) - first;
        for (size_t c = 1; c < 12; ++c)
            for (size_t j = 0; j < cycle && first + c * cycle + j < mono.size(); ++j)
                mono[first + c * cycle + j] = mono[first + j];
        const Findings found = scanMix(std::span<const float>(mono), kAnalysisRate,
                                       {bpm, bpm, bpm, bpm}, Options{}, nullptr);
        const auto count = [&](int32_t kind) {
            return std::count_if(found.begin(), found.end(), [&](const Finding& f) {
                return f.kind == kind && f.confidence >= 0.7;
            });
        };
        EXPECT_EQ(count(kBeatClash), 0) << testaudio::clubStyleName(style);
        EXPECT_GE(count(kLoop), 1) << testaudio::clubStyleName(style);
    }
}
