// The generated natural mixes tell the truth: a planted loop really repeats sample-exact, a
// planted jump or dip really moves everything after it by its stated amount, and the truth
// lists stay inside the audio, with produced events clear of the defects.

#include "support/natural_mix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

using testaudio::MixTruth;
using testaudio::NaturalMix;
using testaudio::NaturalMixSpec;
using testaudio::Plant;

namespace {

constexpr double kRate = 11025.0;

NaturalMixSpec shortSpec(std::vector<Plant> plants) {
    NaturalMixSpec spec;
    spec.style = testaudio::ClubStyle::DrumAndBass;
    spec.bpm = 174.0;
    spec.tracks = 1; // the first slots lie in the first track
    spec.seed = 3;
    spec.plants = std::move(plants);
    return spec;
}

const NaturalMix& cleanMix() {
    static const NaturalMix mix = testaudio::naturalMix(shortSpec({}), 2);
    return mix;
}

const MixTruth& only(const NaturalMix& mix, const std::string& kind) {
    const MixTruth* found = nullptr;
    for (const MixTruth& t : mix.defects)
        if (t.kind == kind) found = &t;
    EXPECT_NE(found, nullptr) << kind;
    return *found;
}

size_t at(double seconds) {
    return static_cast<size_t>(std::llround(seconds * kRate));
}

TEST(NaturalMix, PlantedLoopRepeatsSampleExactAndMusicResumesOnTheGrid) {
    const NaturalMix mix = testaudio::naturalMix(shortSpec({Plant::Loop4x12}), 2);
    const NaturalMix& clean = cleanMix();
    const MixTruth& loop = only(mix, "loop");
    EXPECT_EQ(loop.repeats, 12);
    EXPECT_NEAR(loop.period, 4 * 60.0 / 174.0, 1.0 / kRate);
    EXPECT_NEAR(loop.end - loop.start, 12 * loop.period, 1e-9);
    const size_t first = at(loop.start), cycle = at(loop.start + loop.period) - first;
    for (int c = 1; c < 12; ++c)
        for (size_t j = 0; j < cycle; j += 7)
            ASSERT_EQ(mix.audio[first + c * cycle + j], mix.audio[first + j]) << c << " " << j;
    // Before the loop and after it the mix is the clean one: the loop overwrote whole beats.
    for (size_t i = first - at(5.0); i < first; ++i) ASSERT_EQ(mix.audio[i], clean.audio[i]);
    for (size_t i = at(loop.end) + 1; i < at(loop.end + 5.0); ++i)
        ASSERT_EQ(mix.audio[i], clean.audio[i]);
    // The first cycle differs from the second in the clean mix: the loop is not the music's own.
    double difference = 0.0;
    for (size_t j = 0; j < cycle; ++j)
        difference += std::abs(clean.audio[first + j] - clean.audio[first + cycle + j]);
    EXPECT_GT(difference / cycle, 1e-3);
}

// Everything after a jump or a dip is the clean mix moved by the truth's whole-sample shift.
TEST(NaturalMix, PlantedJumpsAndDipsMoveEverythingAfterThemByTheirTruth) {
    struct Case {
        Plant plant;
        const char* kind;
        double shiftMs; // expected move of the beats, ms (dips: within 1 ms)
    };
    const Case cases[] = {{Plant::JumpLate150, "timing jump", 150.0},
                          {Plant::JumpEarly120, "timing jump", -120.0},
                          {Plant::Dip90, "pitch dip", 20.4},
                          {Plant::Dip110, "pitch dip", 33.7},
                          {Plant::Brake300, "pitch dip", 143.2}};
    const NaturalMix& clean = cleanMix();
    for (const Case& c : cases) {
        SCOPED_TRACE(testaudio::plantName(c.plant));
        const NaturalMix mix = testaudio::naturalMix(shortSpec({c.plant}), 2);
        const MixTruth& t = only(mix, c.kind);
        const double shift = c.plant >= Plant::Dip70 ? t.beatShiftMs : t.magnitude;
        EXPECT_NEAR(shift, c.shiftMs, c.plant >= Plant::Dip70 ? 1.0 : 0.1);
        const long samples = std::lround(shift / 1000.0 * kRate);
        EXPECT_NEAR(samples / kRate * 1000.0, shift, 1e-6) << "whole samples";
        // Before: untouched. After (past the dip, or past the repeated or skipped stretch):
        // the clean mix `samples` later, exactly.
        for (size_t i = at(t.start) - at(3.0); i < at(t.start); ++i)
            ASSERT_EQ(mix.audio[i], clean.audio[i]);
        const size_t from = at(t.end) + static_cast<size_t>(std::abs(samples)) + 1;
        for (size_t i = from; i < from + at(10.0); ++i)
            ASSERT_EQ(mix.audio[i], clean.audio[i - samples]) << i;
        // The truth list moved with it: the next produced events sit `shift` later.
        for (size_t k = 0; k < clean.produced.size(); ++k)
            if (clean.produced[k].start > t.end + 1.0) {
                EXPECT_NEAR(mix.produced[k].start - clean.produced[k].start, shift / 1000.0, 1e-6);
                break;
            }
    }
}

TEST(NaturalMix, TruthStaysInsideTheAudioAndProducedEventsClearOfDefects) {
    NaturalMixSpec spec = shortSpec(testaudio::allPlants());
    spec.tracks = 5;
    spec.clashTransitions = true;
    const NaturalMix mix = testaudio::naturalMix(spec, 4);
    std::map<std::string, int> kinds;
    for (const MixTruth& t : mix.defects) {
        ++kinds[t.kind];
        EXPECT_LE(t.start, t.end) << t.note;
        EXPECT_GE(t.start, 0.0) << t.note;
        EXPECT_LT(t.end, mix.seconds()) << t.note;
    }
    // All nine kinds, the three mutes as three dropouts, both clash transitions and the drums.
    EXPECT_EQ(kinds.size(), 9u);
    EXPECT_EQ(kinds["dropout"], 4);
    EXPECT_EQ(kinds["loop"], 5);
    EXPECT_EQ(kinds["beat clash"], 3);
    for (const MixTruth& p : mix.produced) {
        if (p.kind == "bass move") continue; // the sub bass moves under everything
        for (const MixTruth& t : mix.defects) {
            if (t.kind == "beat clash") continue; // clashes are transitions
            EXPECT_TRUE(p.end < t.start || p.start > t.end)
                << p.kind << " at " << p.start << " overlaps " << t.note << " at " << t.start;
        }
    }
    // Same spec, same samples.
    EXPECT_EQ(testaudio::naturalMix(shortSpec({}), 1).audio, cleanMix().audio);
}

} // namespace
