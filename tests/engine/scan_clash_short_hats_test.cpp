// Short clash runs whose half-beat move the hats do not take: a track whose kicks and bass move
// to the off-beat while its hats stay leaves no second deck; a deck brought in half a beat out
// moves its hats too.
#include "scan/clash/clash_finding.h"
#include "scan/clash/clash_phases.h"
#include "scan/clash/clash_short_hats.h"
#include "support/clash_scenes.h"
#include "support/drum_hits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace quillbarrow::scan;

namespace {

using clashscene::kHop;
using clashscene::kRate;
using clashscene::kit::kBpm;
using clashscene::kit::kSeconds;
constexpr double kMove = 46.0; // where the grid of the body (or of everything) moves
constexpr double kReach = 4.0; // a short run's window reads 4 s past its end
const Finding kRun{kBeatClash, 44.0, 48.0, 0.75, clashNote(4.0)};

using Kit = testaudio::DrumKit;

Kit hatsOnly() {
    Kit k;
    k.kick.steps.clear();
    k.snare.steps.clear();
    return k;
}

Kit bodyOnly() {
    Kit k;
    k.hat.steps.clear();
    return k;
}

std::vector<float> silence() {
    return std::vector<float>(static_cast<size_t>(kSeconds * kRate));
}

void add(std::vector<float>& mono, double from, double to, const Kit& kit, uint32_t seed) {
    testaudio::addDrumHits(mono, kRate, kBpm, from, to, kit, seed);
}

// Whether the short run over `mono` is kept.
bool kept(const std::vector<float>& mono, const std::vector<double>& tempos) {
    const double u = static_cast<double>(kHop) / kRate;
    const auto env = clashOnsetEnvelope({mono}, kRate, kHop);
    Findings findings{clashOver(0.0, 12.0), kRun};
    dropShortRunsTheHatsKeep(mono, kRate, kHop, clashRiseHops(kRate, kHop), env, u, tempos, kReach,
                             findings, 1, 2);
    EXPECT_DOUBLE_EQ(findings.front().end, 12.0) << "a clash outside the range given is kept";
    return findings.size() == 2;
}

} // namespace

TEST(ClashShortHats, OnlyARunWhoseHatsKeepTheirGridIsDropped) {
    const std::vector<double> tempos(4, kBpm);
    // The kicks and snares move half a beat on, the hats stay: the body's weight changed.
    std::vector<float> bodyMoved = silence();
    add(bodyMoved, 0.0, kSeconds, hatsOnly(), 12345);
    add(bodyMoved, 0.0, kMove, bodyOnly(), 12345);
    add(bodyMoved, kMove, kSeconds, bodyOnly().movedBy(0.5), 12345);
    EXPECT_FALSE(kept(bodyMoved, tempos)) << "the body moved, the hats stayed";

    // The next track brought in half a beat out: every band moves.
    std::vector<float> deckMoved = silence();
    add(deckMoved, 0.0, kMove, Kit{}, 12345);
    add(deckMoved, kMove, kSeconds, Kit{}.movedBy(0.5), 777);
    EXPECT_TRUE(kept(deckMoved, tempos)) << "the whole kit moved";

    // A tempo step is a drift's business, whatever the hats do.
    std::vector<double> stepped = tempos;
    stepped[2] = stepped[3] = kBpm * 1.01;
    EXPECT_TRUE(kept(bodyMoved, stepped)) << "a step read across the run";
}

TEST(ClashShortHats, BadInputChangesNothing) {
    Findings findings{kRun};
    dropShortRunsTheHatsKeep({}, kRate, kHop, 3, {}, 0.001, {kBpm}, kReach, findings, 0, 1);
    dropShortRunsTheHatsKeep({}, kRate, kHop, 3, std::vector<float>(1000, 1.0f), 0.0, {kBpm},
                             kReach, findings, 0, 1);
    dropShortRunsTheHatsKeep({}, kRate, kHop, 3, std::vector<float>(1000, 1.0f), 0.001, {kBpm},
                             kReach, findings, 3, 7);
    EXPECT_EQ(findings.size(), 1u);
}
