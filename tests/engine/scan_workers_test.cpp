// The mix check gives the same findings, field for field and bit for bit, for any number of
// workers, on a mix long enough that every stage splits its work: two copies of the generated
// mix, whose second loop runs across a border of the loop detector's 10-s stretches and whose
// pitch dips fall in different stretches of the pitch track.
#include "analysis/tempo_estimation.h"
#include "scan/pitch_dip/pitch_shift_track.h"
#include "scan/scan_frame.h"
#include "support/mix_signals.h"

#include "support/same_bits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

using namespace quillbarrow;
using testaudio::kMixRate;
using testaudio::sameBits;

TEST(ScanWorkers, SameFindingsBitForBitWithOneTwoAndEightWorkers) {
    const testaudio::MixPlan plan;
    const auto tile = testaudio::plantedMix(plan);
    std::vector<float> mix(tile);
    mix.insert(mix.end(), tile.begin(), tile.end());
    // The second loop (one tile later) starts before 240 s and ends after it.
    ASSERT_LT(plan.seconds + plan.loopStart(), 240.0);
    ASSERT_GT(plan.seconds + plan.loopEnd(), 240.0);
    std::vector<double> tempos;
    for (const auto& s : tempo::estimateSegments(mix, 30.0)) tempos.push_back(s.bpm);

    const auto reference = scan::scanMix(mix, kMixRate, tempos, scan::Options{}, nullptr, 1);
    std::set<int32_t> kinds;
    for (const auto& f : reference) kinds.insert(f.kind);
    EXPECT_GE(kinds.size(), 6u); // the planted problems of several kinds are there to compare
    EXPECT_TRUE(kinds.count(scan::kLoop) && kinds.count(scan::kPitchDip) &&
                kinds.count(scan::kTempoChange));

    for (size_t workers : {2, 8}) {
        const auto findings =
            scan::scanMix(mix, kMixRate, tempos, scan::Options{}, nullptr, workers);
        ASSERT_EQ(findings.size(), reference.size()) << workers;
        for (size_t k = 0; k < findings.size(); ++k) {
            const auto& f = findings[k];
            const auto& r = reference[k];
            EXPECT_EQ(f.kind, r.kind) << workers << " #" << k;
            EXPECT_TRUE(sameBits(f.start, r.start) && sameBits(f.end, r.end) &&
                        sameBits(f.confidence, r.confidence) &&
                        sameBits(f.magnitude, r.magnitude) && sameBits(f.period, r.period))
                << workers << " #" << k << " " << scan::kindName(f.kind) << " at " << f.start;
            EXPECT_EQ(f.repeats, r.repeats) << workers << " #" << k;
            EXPECT_EQ(f.note, r.note) << workers << " #" << k;
        }
    }
}

TEST(ScanWorkers, PitchTrackIsTheSameBitForBitForAnyWorkers) {
    // Five blocks of frames, the last one partial, so the backward stretches straddle blocks.
    const auto tile = testaudio::plantedMix(testaudio::MixPlan{});
    std::vector<float> mix;
    for (int copy = 0; copy < 3; ++copy) mix.insert(mix.end(), tile.begin(), tile.end());
    mix.resize(mix.size() - 12345);
    const auto one = scan::measurePitchShifts(mix, kMixRate, nullptr, 1);
    ASSERT_GT(one.centsBefore.size(), 4u * 2048u);
    for (size_t workers : {3, 8}) {
        const auto many = scan::measurePitchShifts(mix, kMixRate, nullptr, workers);
        const std::pair<const std::vector<double>*, const std::vector<double>*> tracks[] = {
            {&one.centsBefore, &many.centsBefore},
            {&one.matchBefore, &many.matchBefore},
            {&one.centsAfter, &many.centsAfter},
            {&one.matchAfter, &many.matchAfter}};
        for (const auto& [a, b] : tracks) {
            ASSERT_EQ(a->size(), b->size());
            EXPECT_EQ(std::memcmp(a->data(), b->data(), a->size() * sizeof(double)), 0) << workers;
        }
    }
}
