// Beat clashes in generated club music: the clean tracks, backbeats, transitions and loops that
// must stay quiet, and the edges of another track's drums out of phase that must not read as
// timing jumps.
#include "scan/beat_clash/beat_clash_detector.h"
#include "scan/scan_frame.h"
#include "scan/tempo_change/tempo_change_detector.h"
#include "scan/timing_jump/timing_detectors.h"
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

enum class Layer { Whole, Drums };

// `style` at `bpm` with a second track of the same style laid over [kFrom, kTo) half a beat off.
testaudio::ClubClash clashOf(ClubStyle style, double bpm, Layer layer) {
    const double beat = 60.0 / bpm;
    testaudio::ClubClash c =
        testaudio::sameStyleClash(style, bpm, kSeconds, bpm, 0.25 + beat / 2.0);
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

// Backbeats and broken beats alone: each kit strikes off the beat on some beats of a bar only, so
// no second kick place holds in most beats.
TEST(NaturalBeatClashes, NoneInBackbeatsAlone) {
    using testaudio::GrooveStyle;
    const std::pair<GrooveStyle, double> cases[] = {{GrooveStyle::DrumAndBass, 174.0},
                                                    {GrooveStyle::Garage, 130.0},
                                                    {GrooveStyle::Trap, 140.0}};
    for (const auto& [style, bpm] : cases) {
        testaudio::GrooveTrack track{style, bpm, kSeconds, 0.3, 9, true, 5};
        track.events = false;
        EXPECT_TRUE(clashesIn(testaudio::grooveTrack(track), bpm).empty())
            << testaudio::grooveStyleName(style);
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
    const PlanarChannels mix{mono};
    const Options options;
    runTimingDetector(
        {.mix = mix, .rate = kAnalysisRate, .windowTempos = tempos, .options = options}, found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, kBeatClash);
    EXPECT_NEAR(found[0].start, kFrom, c.fade);
    EXPECT_NEAR(found[0].end, kTo, c.fade);
}

// A real jump 3 s after another track has faded out of a clash is the mix's own: the other
// track's edge does not hide it.
TEST(NaturalBeatClashes, AJumpSoonAfterAClashIsStillAJump) {
    const testaudio::ClubClash c = clashOf(ClubStyle::House, 124.0, Layer::Whole);
    const auto clashed = testaudio::clubClash(c);
    constexpr double kJumpAt = kTo + kFade + 3.0, kStep = 0.12;
    std::vector<float> mono(clashed.size(), 0.0f);
    const auto at = static_cast<size_t>(kJumpAt * kAnalysisRate);
    const auto shift = static_cast<size_t>(kStep * kAnalysisRate);
    for (size_t i = 0; i < mono.size(); ++i) mono[i] = i < at ? clashed[i] : clashed[i - shift];

    Findings found;
    const PlanarChannels mix{mono};
    const std::vector<double> tempos(4, 124.0);
    const Options options;
    runTimingDetector(
        {.mix = mix, .rate = kAnalysisRate, .windowTempos = tempos, .options = options}, found);
    const auto jump = std::find_if(found.begin(), found.end(),
                                   [](const Finding& f) { return f.kind == kTimingJump; });
    ASSERT_NE(jump, found.end());
    EXPECT_NEAR(jump->magnitude, kStep * 1000.0, 10.0);
    EXPECT_LT(jump->start, kJumpAt + 1.0);
    EXPECT_GT(jump->end, kJumpAt - 1.0);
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
