// Matching a re-recorded transition against a generated mix: joins, speed and pitch.
#include "repair/transition_match.h"

#include "analysis/band_features.h"
#include "repair_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <iostream>

using namespace quillbarrow;
using namespace quillbarrow::repair;

namespace {

constexpr uint32_t kRate = 16000;

struct Scenario {
    repairfixture::Mix mix = repairfixture::makeMix(kRate, 110.0, 50.0, 60.0);
    PlanarChannels mixAudio = repairfixture::renderMix(mix);
    std::vector<BandTriple> features = threeBandFeatures(mixAudio, kRate);
};

const Scenario& scenario() {
    static const Scenario s;
    return s;
}

} // namespace

TEST(RepairMatch, FasterSharperRecordingIsMatchedBack) {
    const Scenario& s = scenario();
    const double from = 35.0, speed = 1.02, cents = 20.0;
    PlanarChannels rec =
        repairfixture::renderRecording(s.mix, from, 80.0, speed, cents, 54.0, 57.0);
    const auto t0 = std::chrono::steady_clock::now();
    const TransitionMatch m =
        matchPreparedRecording(s.mixAudio, kRate, s.features, rec, MatchParams{}, true, true);
    auto shown = m.result; shown.erase("peaks"); std::cout << shown.dump(1) << "\n"
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()
              << " s\n";
    const auto& r = m.result;
    const double applied = r["appliedSpeed"];
    auto truth = [&](double clip) { return from + clip * speed / applied; };
    EXPECT_NEAR(r["mixStart"].get<double>(), truth(r["clipStart"]), 0.02);
    EXPECT_NEAR(r["mixEnd"].get<double>(), truth(r["clipEnd"]), 0.02);
    EXPECT_NEAR(r["measuredSpeed"].get<double>(), speed, speed * 0.002);
    EXPECT_NEAR(r["measuredPitchStart"].get<double>(), cents, 3.0);
    EXPECT_NEAR(r["measuredPitchEnd"].get<double>(), cents, 3.0);
}
