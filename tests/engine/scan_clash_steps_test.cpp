// Tempo steps read across a clash that are not the music's: a step of a tenth of a percent between
// two tempo windows of one track is the tempo read, and a clash that keeps the grid at one tempo
// and adds no phase is dropped; a deck really running a little fast, or drums laid over the
// track, keep theirs.
#include "scan/clash/clash_finding.h"
#include "scan/clash/clash_steps.h"
#include "support/breakbeat_envelope.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quillbarrow::scan;

namespace {

constexpr double kU = testaudio::kEnvelopeU;
constexpr double kSeconds = 180.0;
constexpr double kBpm = 128.0;
constexpr double kMinStepPercent = 0.3;
constexpr double kReach = 4.0;

using Track = testaudio::EnvelopeTrack;

struct Mix : testaudio::EnvelopeMix {
    Mix() : EnvelopeMix(kSeconds, kBpm) {}
};

} // namespace

TEST(ClashSteps, AStepUnderADriftReadAtOneTempoDropsAClashOnOneGrid) {
    struct Case {
        const char* what;
        void (*make)(Mix&);
        bool dropped;
    };
    // The clash [50, 62): its sides centre at 38 s and 74 s, in the tempo windows from 30 s and
    // from 60 s.
    const Case cases[] = {
        {"one track throughout, read 0.12 % fast after the stretch",
         [](Mix& m) {
             m.bars(0.0, kSeconds, Track{});
             m.tempos[2] = kBpm * 1.0012;
         },
         true},
        {"drums a third of a beat off laid over the track, the same reading",
         [](Mix& m) {
             m.bars(0.0, kSeconds, Track{});
             m.bars(50.0, 62.0, Track{kBpm, 1.0 / 3.0});
             m.tempos[2] = kBpm * 1.0012;
         },
         false},
        {"the next track 0.25 % fast from the stretch on",
         [](Mix& m) {
             m.bars(0.0, 62.0, Track{});
             m.bars(50.0, kSeconds, Track{kBpm * 1.0025, 0.0});
             for (size_t k = 2; k < m.tempos.size(); ++k) m.tempos[k] = kBpm * 1.0025;
         },
         false},
        {"one track throughout, read 0.5 % fast after: a drift's step, judged elsewhere",
         [](Mix& m) {
             m.bars(0.0, kSeconds, Track{});
             m.tempos[2] = kBpm * 1.005;
         },
         false},
    };
    for (const Case& c : cases) {
        Mix m;
        c.make(m);
        Findings findings{clashOver(50.0, 62.0)};
        dropClashesOnMisreadSteps(m.env, kU, m.tempos, 0.0, kMinStepPercent, findings, 0, 1);
        EXPECT_EQ(findings.empty(), c.dropped) << c.what;
    }
}

TEST(ClashSteps, BadInputChangesNothing) {
    const Finding clash = clashOver(50.0, 62.0);
    Findings findings{clash, clash};
    const std::vector<float> none;
    Mix m;
    m.bars(0.0, kSeconds, Track{});
    m.tempos[2] = kBpm * 1.0012;
    dropClashesOnMisreadSteps(none, kU, m.tempos, kReach, kMinStepPercent, findings, 0, 2);
    dropClashesOnMisreadSteps(m.env, 0.0, m.tempos, kReach, kMinStepPercent, findings, 0, 2);
    dropClashesOnMisreadSteps(m.env, kU, {}, kReach, kMinStepPercent, findings, 0, 2);
    dropClashesOnMisreadSteps(m.env, kU, m.tempos, kReach, kMinStepPercent, findings, 5, 9);
    EXPECT_EQ(findings.size(), 2u);
    // Only the clashes in the range given are judged.
    dropClashesOnMisreadSteps(m.env, kU, m.tempos, 0.0, kMinStepPercent, findings, 1, 2);
    EXPECT_EQ(findings.size(), 1u);
}
