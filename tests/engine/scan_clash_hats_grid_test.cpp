// The hats' grid across a transition: a next track brought in on the beat with kicks of its own
// leaves the hats where they were; one brought in half a beat out moves them with its kit.
#include "scan/clash/clash_hats_grid.h"
#include "scan/clash/clash_phases.h"
#include "support/clash_scenes.h"
#include "support/drum_hits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace quillbarrow::scan;

namespace {

using clashscene::kHop;
using clashscene::kRate;
using clashscene::kU;
constexpr double kSeconds = 100.0;
constexpr double kBpm = 92.0;
// The outgoing track plays up to kOverlapTo, the incoming one from kOverlapFrom.
constexpr double kOverlapFrom = 40.0, kOverlapTo = 60.0;

using Track = testaudio::DrumKit;

std::vector<float> transition(const Track& incoming, double seconds = kSeconds) {
    std::vector<float> mono(static_cast<size_t>(seconds * kRate), 0.0f);
    testaudio::addDrumHits(mono, kRate, kBpm, 0.0, kOverlapTo, Track{}, 12345);
    testaudio::addDrumHits(mono, kRate, kBpm, kOverlapFrom, seconds, incoming, 777);
    return mono;
}

double lean(const std::vector<float>& mono, double start = kOverlapFrom, double end = kOverlapTo) {
    return hatsHalfBeatLean(mono, kRate, kHop, clashRiseHops(kRate, kHop), kU, start, end,
                            std::vector<double>(4, kBpm));
}

// Another track of the style on the beat: its kicks off the beat where the first track's were
// not, its hats on the eighths with sixteenths of their own.
Track otherOnTheBeat() {
    Track t;
    t.kick.steps = {0, 7, 10};
    t.hat.steps = {0, 2, 3, 4, 6, 8, 10, 11, 12, 14};
    return t;
}

} // namespace

TEST(ClashHatsGrid, HatsStayOnTheGridOfATransitionMadeOnTheBeat) {
    struct Case {
        const char* what;
        Track incoming;
        bool kept;  // the hats lean towards where they were by the margin or more
        bool moved; // … half a beat on by the margin or more
    };
    const Case cases[] = {
        {"the same pattern on the beat", Track{}, true, false},
        {"another pattern on the beat, kicks of its own", otherOnTheBeat(), true, false},
        {"the same pattern half a beat out", Track{}.movedBy(0.5), false, true},
        {"another pattern half a beat out", otherOnTheBeat().movedBy(0.5), false, true},
    };
    for (const Case& c : cases) {
        const double l = lean(transition(c.incoming));
        EXPECT_NE(l, kHatsLeanUnread) << c.what;
        EXPECT_EQ(l <= -0.08, c.kept) << c.what << ": " << l;
        EXPECT_EQ(l >= 0.08, c.moved) << c.what << ": " << l;
    }
}

TEST(ClashHatsGrid, SidesOutsideTheAudioOrAtOtherTemposAreUnread) {
    const std::vector<float> mono = transition(Track{});
    EXPECT_EQ(lean(mono, 10.0, 20.0), kHatsLeanUnread) << "the side before starts before 0";
    EXPECT_EQ(lean(mono, 80.0, 90.0), kHatsLeanUnread) << "the side after ends past the audio";
    EXPECT_EQ(hatsHalfBeatLean(mono, kRate, kHop, clashRiseHops(kRate, kHop), kU, kOverlapFrom,
                               kOverlapTo, {kBpm, kBpm, kBpm * 1.02, kBpm * 1.02}),
              kHatsLeanUnread)
        << "the sides' tempos differ";
    EXPECT_EQ(lean({}), kHatsLeanUnread);
    EXPECT_EQ(hatsHalfBeatLean(mono, 0, kHop, 4, kU, kOverlapFrom, kOverlapTo, {kBpm}),
              kHatsLeanUnread);
    EXPECT_EQ(lean(mono, kOverlapTo, kOverlapFrom), kHatsLeanUnread) << "an empty stretch";
}
