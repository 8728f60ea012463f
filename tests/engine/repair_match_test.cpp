// Matching a re-recorded transition against a generated mix: joins, speed and pitch.
#include "repair/transition_match.h"

#include "analysis/band_features.h"
#include "support/test_audio.h"
#include "support/transition_mix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace quillbarrow;
using namespace quillbarrow::repair;

namespace {

// A common rate: the sample-level steps behave differently at 16 kHz, where a cycle of the bass
// spans fewer samples.
constexpr uint32_t kRate = 44100;

struct Scenario {
    repairfixture::Mix mix = repairfixture::makeMix(kRate, 80.0, 35.0, 42.0);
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
    const double from = 20.0, speed = 1.02, cents = 20.0;
    PlanarChannels rec =
        repairfixture::renderRecording(s.mix, from, 65.0, speed, cents, 38.0, 40.0);
    const TransitionMatch m =
        matchPreparedRecording(s.mixAudio, kRate, s.features, rec, MatchParams{}, true, true);
    const auto& r = m.report;
    const double applied = r.appliedSpeed;
    auto truth = [&](double clip) { return from + clip * speed / applied; };
    EXPECT_NEAR(r.mixStart, truth(r.clipStart), 0.02);
    EXPECT_NEAR(r.mixEnd, truth(r.clipEnd), 0.02);
    EXPECT_NEAR(r.measuredSpeed, speed, speed * 0.002);
    EXPECT_NEAR(r.measuredPitchStart, cents, 3.0);
    EXPECT_NEAR(r.measuredPitchEnd, cents, 3.0);
    // Both joins lie where recording and mix agree, around the changed middle.
    EXPECT_LT(r.mixStart, 35.0);
    EXPECT_GT(r.mixEnd, 42.0);
    EXPECT_FALSE(r.startInferred || r.endInferred);
    // The prepared recording runs at the mix's speed and pitch.
    EXPECT_EQ(r.appliedSpeed, r.measuredSpeed);
    EXPECT_NEAR(r.startSpeed, 1.0, 0.002);
    EXPECT_NEAR(r.endSpeed, 1.0, 0.002);
    EXPECT_EQ(r.appliedPitchStart, -r.measuredPitchStart);
    EXPECT_NEAR(r.startPitchCents, 0.0, 3.0);
    EXPECT_NEAR(r.endPitchCents, 0.0, 3.0);
    const double frames = static_cast<double>(m.recording[0].size());
    EXPECT_NEAR(frames, rec[0].size() * r.appliedSpeed, 70.0);
    EXPECT_NEAR(r.duration, frames / kRate, 1e-9);
    EXPECT_NEAR(r.startLevelDb, 0.0, 1.0);
    // A pitch-shifted waveform is not checked against the mix's samples: on bass-heavy material
    // that check moved the joins by tens of milliseconds onto a neighbouring cycle.
    EXPECT_FALSE(r.timingVerified);
}

TEST(RepairMatch, WithoutMatchingTheRecordingIsKeptAsItIs) {
    const Scenario& s = scenario();
    const PlanarChannels rec =
        repairfixture::renderRecording(s.mix, 20.0, 65.0, 1.01, 10.0, 38.0, 40.0);
    const TransitionMatch m =
        matchPreparedRecording(s.mixAudio, kRate, s.features, rec, MatchParams{}, false, false);
    const auto& r = m.report;
    EXPECT_EQ(m.recording, rec);
    EXPECT_EQ(r.appliedSpeed, 1.0);
    EXPECT_EQ(r.appliedPitchStart, 0.0);
    EXPECT_EQ(r.appliedPitchEnd, 0.0);
    EXPECT_NEAR(r.measuredSpeed, 1.01, 0.002);
    // Still sharp by the 10 cents and by what playing 1 % faster added.
    EXPECT_NEAR(r.startPitchCents, 10.0 + 1200.0 * std::log2(1.01), 3.0);
    EXPECT_EQ(r.startPitchCents, r.measuredPitchStart);
}

TEST(RepairMatch, GuidedMatchInfersAStartThatIsNotInTheMix) {
    const Scenario& s = scenario();
    // 20 s that the mix never played, then the mix from 45 s to 65 s.
    PlanarChannels rec = testaudio::noise(0.3, 20 * kRate, 2, 11);
    const PlanarChannels tail = repairfixture::renderRecording(s.mix, 45.0, 65.0, 1.0, 0.0, 35, 42);
    for (int c = 0; c < 2; ++c) rec[c].insert(rec[c].end(), tail[c].begin(), tail[c].end());
    MatchParams guided;
    guided.flexible = true;
    guided.startHint = 33.0;
    const TransitionMatch m =
        matchPreparedRecording(s.mixAudio, kRate, s.features, rec, guided, false, false);
    const auto& r = m.report;
    EXPECT_TRUE(r.startInferred);
    EXPECT_FALSE(r.endInferred);
    EXPECT_EQ(r.clipStart, 2.0);
    EXPECT_EQ(r.mixStart, 33.0);
    EXPECT_EQ(r.startScore, 0.0);
    EXPECT_TRUE(r.ambiguous);
    EXPECT_FALSE(r.timingVerified);
    EXPECT_NEAR(r.mixEnd - r.clipEnd, 25.0, 0.02);

    // Without guidance the whole recording is searched and both joins are found in the part the
    // mix played.
    const TransitionMatch found =
        matchPreparedRecording(s.mixAudio, kRate, s.features, rec, MatchParams{}, false, false);
    EXPECT_FALSE(found.report.startInferred);
    EXPECT_GE(found.report.clipStart, 20.0);
    EXPECT_NEAR(found.report.mixStart - found.report.clipStart, 25.0, 0.02);
}
