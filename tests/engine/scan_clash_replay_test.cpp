// Which windows of a clash read as one recording replayed: a track whose kicks vary in level under
// another deck's off-beat kicks of one steady level must still read as two decks, wherever its
// clash falls among the 4-s windows.
#include "scan/timing_detectors.h"
#include "support/mix_signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace quillbarrow;
using namespace quillbarrow::scan;

TEST(BeatClashReplay, SteadyOffBeatKicksOverVaryingKicksAreTwoDecks) {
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
