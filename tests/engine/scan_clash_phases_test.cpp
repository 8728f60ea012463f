// Two decks that the phase test must still tell from one recording or one track: off-beat kicks of
// one steady level over a track whose own kicks vary (no replayed loop), and louder drums laid
// over a track, whose own hits they mask.
#include "scan/timing/timing_detectors.h"
#include "support/clash_music.h"
#include "support/mix_signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace quillbarrow;
using namespace quillbarrow::scan;

TEST(BeatClashPhases, SteadyOffBeatKicksOverVaryingKicksAreTwoDecks) {
    const testaudio::MixPlan plan;
    const std::vector<float> tile = testaudio::plantedMix(plan);
    // The copies (170 s each) fall differently among the 4-s windows and the envelope values.
    constexpr size_t kTiles = 4;
    std::vector<float> mono(tile.size() * kTiles);
    for (size_t i = 0; i < mono.size(); ++i) mono[i] = tile[i % tile.size()];
    // The clash sounds after the tempo change of each tile.
    std::vector<double> tempos(static_cast<size_t>(std::ceil(mono.size() / 30.0 / 11025.0)),
                               plan.bpmAfter);
    Findings found;
    findBeatClashes({mono}, testaudio::kMixRate, tempos, Options{}, found);
    for (size_t t = 0; t < kTiles; ++t) {
        const double at = static_cast<double>(t) * plan.seconds + plan.clashStart;
        EXPECT_TRUE(std::any_of(found.begin(), found.end(),
                                [&](const Finding& f) {
                                    return f.kind == kBeatClash && std::abs(f.start - at) <= 4.0;
                                }))
            << "copy " << t;
    }
}

// Another deck's drums a third of a beat off and louder than the track: the track's own hits land
// on the decay of the louder ones and rise less, under half as high, yet they still sound on
// every beat.
TEST(BeatClashPhases, LouderDrumsAThirdOfABeatOffMaskingTheTrack) {
    struct Case {
        testaudio::ClubStyle style;
        double bpm, level;
    };
    const Case cases[] = {{testaudio::ClubStyle::Techno, 128.0, 2.0},
                          {testaudio::ClubStyle::House, 128.0, 2.0},
                          {testaudio::ClubStyle::House, 128.0, 1.5}};
    for (const Case& k : cases) {
        testaudio::ClubClash c =
            testaudio::sameStyleClash(k.style, k.bpm, 100.0, k.bpm, 0.25 + 60.0 / k.bpm / 3.0);
        c.from = 32.0;
        c.to = 52.0;
        c.fade = 4.0;
        c.otherDrumsOnly = true;
        c.level = k.level;
        const auto mono = testaudio::clubClash(c);
        Findings found;
        findBeatClashes({mono}, testaudio::kMixRate, std::vector<double>(4, k.bpm), Options{},
                        found);
        ASSERT_EQ(found.size(), 1u) << testaudio::clubStyleName(k.style);
        EXPECT_NEAR(found[0].start, c.from, c.fade);
        EXPECT_NEAR(found[0].end, c.to, c.fade);
    }
}
