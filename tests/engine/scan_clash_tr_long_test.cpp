// Transitions made half a beat out read across their whole overlap: a stretch as long as the
// overlap reads the outgoing track alone before it and the incoming one alone after it, and
// their bars match half a beat on; a transition made on the beat, a timing jump or a clash read
// there already gives no new clash.
#include "scan/clash/clash_finding.h"
#include "scan/clash/clash_phases.h"
#include "scan/clash/clash_tr_long.h"
#include "support/clash_scenes.h"
#include "support/drum_hits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

using namespace quillbarrow::scan;

namespace {

using clashscene::kHop;
using clashscene::kRate;
using clashscene::kU;
constexpr double kSeconds = 220.0;
constexpr double kBpm = 120.0;
// Both tracks at full level for 28 s: longer than a 12-s stretch and the 4 s either side.
constexpr double kOverlapFrom = 100.0, kOverlapTo = 128.0;

using Track = testaudio::DrumKit;

std::vector<float> transition(const Track& incoming) {
    std::vector<float> mono(static_cast<size_t>(kSeconds * kRate), 0.0f);
    testaudio::addDrumHits(mono, kRate, kBpm, 0.0, kOverlapTo, Track{}, 777);
    testaudio::addDrumHits(mono, kRate, kBpm, kOverlapFrom, kSeconds, incoming, 777);
    return mono;
}

// The beat clashes the long stretches add to `findings`; the runs that met a clash already found
// go to `leaning`, when given.
Findings clashes(const std::vector<float>& mono, Findings findings = {},
                 std::vector<std::pair<double, double>>* leaning = nullptr) {
    const quillbarrow::PlanarChannels channels{mono};
    const std::vector<float> env = clashOnsetEnvelope(channels, kRate, kHop);
    const size_t firstClash = static_cast<size_t>(std::count_if(
        findings.begin(), findings.end(), [](const Finding& f) { return f.kind != kBeatClash; }));
    addLongHalfBeatTransitions(env, kU, kSeconds, std::vector<double>(8, kBpm), 20.0, mono, kRate,
                               kHop, clashRiseHops(kRate, kHop), findings, firstClash, leaning);
    std::erase_if(findings, [](const Finding& f) { return f.kind != kBeatClash; });
    return findings;
}

Track halfABeatOut() {
    return Track{}.movedBy(0.5);
}

} // namespace

TEST(ClashTransitionLong, AnIncomingTrackHalfABeatOutIsOneClashOverTheOverlap) {
    const Findings found = clashes(transition(halfABeatOut()));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_LT(found[0].start, kOverlapTo);
    EXPECT_GT(found[0].end, kOverlapFrom);
    EXPECT_GE(found[0].confidence, 0.7);
}

TEST(ClashTransitionLong, OnTheBeatOrAnotherPatternOnTheBeatGivesNoClash) {
    Track other;
    other.kick.steps = {0, 10, 11};
    for (const Track& t : {Track{}, other}) EXPECT_TRUE(clashes(transition(t)).empty());
}

TEST(ClashTransitionLong, AJumpInReachOrAClashReadThereAlreadyStandsForIt) {
    const std::vector<float> mono = transition(halfABeatOut());
    // A jump of 200 ms (0.4 beat) stands for the move; one of 40 ms moves the grid too little.
    const Finding jump{kTimingJump, kOverlapFrom + 10.0, kOverlapFrom + 18.0, 1.0, "", 200.0};
    EXPECT_TRUE(clashes(mono, {jump}).empty());
    Finding small = jump;
    small.magnitude = -40.0;
    EXPECT_EQ(clashes(mono, {small}).size(), 1u);
    // A clash read over part of the overlap stays the only one, and the run's span, across the
    // whole overlap, is handed on as the grid's move that clash stands for.
    const Finding part = clashOver(kOverlapFrom + 4.0, kOverlapFrom + 16.0);
    std::vector<std::pair<double, double>> leaning;
    const Findings kept = clashes(mono, {part}, &leaning);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_DOUBLE_EQ(kept[0].start, kOverlapFrom + 4.0);
    ASSERT_EQ(leaning.size(), 1u);
    EXPECT_LE(leaning[0].first, kOverlapFrom);
    EXPECT_GE(leaning[0].second, kOverlapTo);
}

TEST(ClashTransitionLong, AClashOnATransitionMadeOnTheBeatGetsNoMove) {
    std::vector<std::pair<double, double>> leaning;
    clashes(transition(Track{}), {clashOver(kOverlapFrom + 4.0, kOverlapFrom + 16.0)}, &leaning);
    EXPECT_TRUE(leaning.empty());
    // Nor does a transition half a beat out where no clash was read: it is reported instead.
    EXPECT_EQ(clashes(transition(halfABeatOut()), {}, &leaning).size(), 1u);
    EXPECT_TRUE(leaning.empty());
}

TEST(ClashTransitionLong, AJumpNearbyIsReadAsIfItHadNotHappened) {
    // A quarter of a beat (125 ms) 10 s after the overlap: its step is put back before the sides
    // are read, so the transition still leans half a beat and a track alone does not. Put back
    // the wrong way, the track alone would move half a beat.
    constexpr double kJumpAt = kOverlapTo + 10.0, kStep = 0.25;
    const Finding jump{kTimingJump, kJumpAt - 4.0, kJumpAt + 4.0, 1.0, "", kStep * 500.0};
    std::vector<float> mono = transition(Track{});
    std::fill(mono.begin() + static_cast<ptrdiff_t>(kJumpAt * kRate), mono.end(), 0.0f);
    testaudio::addDrumHits(mono, kRate, kBpm, kJumpAt, kSeconds, Track{}.movedBy(kStep), 777);
    EXPECT_TRUE(clashes(mono, {jump}).empty());
    // A fill read as a jump of a third of a beat: undone, a step that never happened.
    const Finding fill{kTimingJump, kJumpAt - 4.0, kJumpAt + 4.0, 1.0, "", 1.0 / 3.0 * 500.0};
    EXPECT_TRUE(clashes(transition(Track{}), {fill}).empty());

    mono = transition(halfABeatOut());
    std::fill(mono.begin() + static_cast<ptrdiff_t>(kJumpAt * kRate), mono.end(), 0.0f);
    testaudio::addDrumHits(mono, kRate, kBpm, kJumpAt, kSeconds,
                           halfABeatOut().movedBy(0.5 + kStep), 777);
    const Findings found = clashes(mono, {jump});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_LT(found[0].start, kOverlapTo);
    EXPECT_GT(found[0].end, kOverlapFrom);
    // Around the overlap, short of the jump, which would otherwise take the clash for itself.
    EXPECT_LE(found[0].end, jump.start);
    // Short of a small jump found where the stretches meet too, which the clash would meet.
    const Finding small{kTimingJump, found[0].end - 4.0, found[0].end + 4.0, 0.9, "", -40.0};
    const Findings cut = clashes(mono, {jump, small});
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_LE(cut[0].end, small.start);
    EXPECT_GE(cut[0].end - cut[0].start, 12.0);
}

TEST(ClashTransitionLong, ShortOrEmptyInputGivesNothing) {
    Findings findings;
    addLongHalfBeatTransitions({}, kU, 0.0, {kBpm}, 20.0, {}, kRate, kHop, 3, findings, 0);
    const std::vector<float> mono = transition(halfABeatOut());
    const std::vector<float> env(1000, 0.0f);
    addLongHalfBeatTransitions(env, kU, kSeconds, {}, 20.0, mono, kRate, kHop, 3, findings, 0);
    addLongHalfBeatTransitions(env, 0.0, kSeconds, {kBpm}, 20.0, mono, 0, kHop, 3, findings, 0);
    EXPECT_TRUE(findings.empty());
}
