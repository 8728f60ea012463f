// The half-beat move of the grid across a transition read band by band: an incoming track
// brought in half a beat out moves its kicks, its snares and its hats; a change of one part
// (hats that move to the off-beat, say) leaves the other bands where they were.
#include "scan/clash/clash_phases.h"
#include "scan/clash/clash_tr_bands.h"
#include "support/clash_scenes.h"
#include "support/drum_hits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace quillbarrow::scan;

namespace {

using clashscene::kRate;
using clashscene::kit::kBpm;
using clashscene::kit::kSeconds;
// The outgoing track plays up to kOverlapTo, the incoming one from kOverlapFrom.
constexpr double kOverlapFrom = 40.0, kOverlapTo = 52.0;

using Track = testaudio::DrumKit;

std::vector<float> transition(const Track& incoming) {
    std::vector<float> mono(static_cast<size_t>(kSeconds * kRate), 0.0f);
    testaudio::addDrumHits(mono, kRate, kBpm, 0.0, kOverlapTo, Track{}, 12345);
    testaudio::addDrumHits(mono, kRate, kBpm, kOverlapFrom, kSeconds, incoming, 12345);
    return mono;
}

bool leans(const std::vector<float>& mono, std::vector<double> tempos = {},
           double start = kOverlapFrom) {
    if (tempos.empty()) tempos.assign(4, kBpm);
    const int32_t hop = 11;
    return everyBandLeansHalfABeatOn(mono, kRate, hop, clashRiseHops(kRate, hop),
                                     static_cast<double>(hop) / kRate, start, start + 12.0, tempos);
}

} // namespace

TEST(ClashTransitionBands, EveryBandMustMoveHalfABeat) {
    struct Case {
        const char* what;
        Track incoming;
        bool lean;
    };
    const Track half = Track{}.movedBy(0.5);
    const Track early = Track{}.movedBy(-0.5);
    Track hatsOnly;
    hatsOnly.hat.offsetBeats = 0.5;
    Track drumsOnly = half;
    drumsOnly.hat.offsetBeats = 0.0;
    Track other; // another pattern of the style, on the beat
    other.kick.steps = {0, 10, 11};
    const Case cases[] = {
        {"half a beat out", half, true},
        {"half a beat early", early, true},
        {"on the beat", Track{}, false},
        {"another pattern on the beat", other, false},
        {"only the hats moved", hatsOnly, false},
        {"kicks and snares moved, hats kept", drumsOnly, false},
    };
    for (const Case& c : cases) EXPECT_EQ(leans(transition(c.incoming)), c.lean) << c.what;
}

TEST(ClashTransitionBands, NothingIsReadWithoutTwoSidesAtOneTempo) {
    const Track half = Track{}.movedBy(0.5);
    const auto mono = transition(half);
    ASSERT_TRUE(leans(mono));
    // The sides' tempos 1 % apart: a deck left fast, which gridMoved reads.
    EXPECT_FALSE(leans(mono, {kBpm, kBpm, kBpm * 1.01, kBpm * 1.01}));
    // A side past the audio's start or end.
    EXPECT_FALSE(leans(mono, {}, 10.0));
    EXPECT_FALSE(leans(mono, {}, kSeconds - 20.0));
    EXPECT_FALSE(leans({}, {}));
    EXPECT_FALSE(everyBandLeansHalfABeatOn(mono, 0, 11, 3, 0.001, 40.0, 52.0, {kBpm}));
    EXPECT_FALSE(everyBandLeansHalfABeatOn(mono, kRate, 11, 3, 0.001, 40.0, 52.0, {}));
}
