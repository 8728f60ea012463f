// The second generator's mixes tell the truth: the same spec gives the same samples, the
// defects lie inside the audio and clear of the tracks' produced events, a planted loop really
// repeats, and a clean mix has no defect but the produced events of its tracks.

#include "support/groove_mix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using testaudio::GrooveMixSpec;
using testaudio::MixTruth;
using testaudio::NaturalMix;
using testaudio::Plant;

namespace {

GrooveMixSpec spec(std::vector<Plant> plants, bool clashes = false) {
    GrooveMixSpec s;
    s.style = testaudio::GrooveStyle::Breakbeat;
    s.bpm = 130.0;
    s.tracks = clashes ? 3 : 2; // the second transition is the first clash
    s.seed = 7;
    s.plants = std::move(plants);
    s.clashTransitions = clashes;
    return s;
}

bool arrangement(const MixTruth& e) {
    return e.kind == "breakdown" || e.kind == "stop" || e.kind == "half-time" ||
           e.kind == "drum loop" || (e.kind == "filter sweep" && e.note.empty());
}

} // namespace

TEST(GrooveMix, SameSpecSameSamplesAndTruthInsideTheAudioClearOfProducedEvents) {
    const std::vector<Plant> plants = {Plant::Dropout, Plant::Loop2x8,      Plant::JumpLate40,
                                       Plant::Gap,     Plant::Dip90,        Plant::FalseStart,
                                       Plant::Silence, Plant::ClashingDrums};
    const NaturalMix a = testaudio::grooveMix(spec(plants), 2);
    const NaturalMix b = testaudio::grooveMix(spec(plants), 1);
    ASSERT_EQ(a.audio, b.audio);
    ASSERT_FALSE(a.defects.empty());
    ASSERT_FALSE(a.produced.empty());
    for (const MixTruth& d : a.defects) {
        EXPECT_GE(d.start, 0.0) << d.kind;
        EXPECT_LE(d.end, a.seconds()) << d.kind;
        for (const MixTruth& e : a.produced)
            if (arrangement(e) && d.kind != "beat clash" && d.kind != "false start")
                EXPECT_FALSE(d.start < e.end && d.end > e.start)
                    << d.kind << " at " << d.start << " on " << e.kind << " at " << e.start;
    }
    for (const MixTruth& d : a.defects) {
        if (d.kind != "loop") continue;
        const auto first = static_cast<size_t>(std::llround(d.start * testaudio::groovemix::kRate));
        const auto cycle =
            static_cast<size_t>(std::llround(d.period * testaudio::groovemix::kRate));
        for (int c = 1; c < d.repeats; ++c)
            for (size_t j = 0; j < cycle; j += 5)
                ASSERT_EQ(a.audio[first + c * cycle + j], a.audio[first + j]) << c << " " << j;
    }
}

TEST(GrooveMix, PlantsThatRunPastTheirPhraseLeaveTheNextPlantWhole) {
    // A 12-bar loop and 12 bars of clashing drums run past their 8-bar phrase: the plant after
    // each must land after them, not inside, where the loop would overwrite it.
    const std::vector<Plant> plants = {Plant::Loop4x12, Plant::Dip110, Plant::ClashingDrums,
                                       Plant::JumpLate40};
    const NaturalMix mix = testaudio::grooveMix(spec(plants), 2);
    ASSERT_EQ(mix.defects.size(), plants.size());
    for (size_t i = 1; i < mix.defects.size(); ++i)
        EXPECT_GE(mix.defects[i].start, mix.defects[i - 1].end)
            << mix.defects[i].kind << " inside " << mix.defects[i - 1].kind;
}

TEST(GrooveMix, ACleanMixHoldsOnlyProducedEvents) {
    const NaturalMix clean = testaudio::grooveMix(spec({}), 2);
    EXPECT_TRUE(clean.defects.empty());
    bool swapOrSweep = false;
    for (const MixTruth& e : clean.produced)
        swapOrSweep = swapOrSweep || e.kind == "bass swap" || e.note == "outgoing track";
    EXPECT_TRUE(swapOrSweep);
    // Clash transitions plant their own truth.
    const NaturalMix clashes = testaudio::grooveMix(spec({}, true), 2);
    ASSERT_EQ(clashes.defects.size(), 1u);
    EXPECT_EQ(clashes.defects[0].kind, "beat clash");
}
