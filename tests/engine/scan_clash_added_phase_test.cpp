// A phase added over a track (another deck's drums laid over it) against the same two phases of
// a track whose own pattern plays both throughout, or that come in together after a breakdown.
#include "scan/clash/clash_added_phase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace quillbarrow::scan;

namespace {

constexpr double kU = 11.0 / 11025.0; // seconds per envelope value, as the scan reads it
constexpr double kSeconds = 120.0;
constexpr double kBpm = 128.0;
constexpr double kFrom = 50.0, kTo = 58.0; // the window read: sides [30, 46) and [62, 78)
constexpr int kBins = 16;

// A backbeat bar on the beat moved `offsetBeats` over [from, to): a kick on the one and a
// sixteenth before the fourth beat, snares on two and four; onsets as short rises.
void addBars(std::vector<float>& env, double from, double to, double offsetBeats) {
    static const double kHits[][2] = {{0.0, 1.0}, {1.0, 0.9}, {2.75, 0.8}, {3.0, 0.9}};
    const double beat = 60.0 / kBpm;
    for (double bar = std::floor(from / (4 * beat)) - 1; bar * 4 * beat < to; ++bar)
        for (const auto& [at, height] : kHits) {
            const double x = (bar * 4 + at + offsetBeats) * beat;
            if (x < from || x >= to) continue;
            for (int k = 0; k < 6; ++k) {
                const auto i = static_cast<size_t>(x / kU) + static_cast<size_t>(k);
                if (i < env.size()) env[i] += static_cast<float>(height * (1.0 - k / 6.0));
            }
        }
}

int binAt(double offsetBeats) {
    return static_cast<int>(std::floor(kBins * offsetBeats + 1e-9)) % kBins;
}

} // namespace

TEST(ClashAddedPhase, OnlyAPhaseLaidOverTheTracksOwnBeatIsAdded) {
    const double third = 1.0 / 3.0;
    struct Case {
        const char* name;
        double trackFrom; // the track on the grid at 0 plays from here on …
        double otherFrom; // … and the same pattern a third of a beat on from here …
        double otherTo;   // … up to here
        bool added;
    };
    const Case cases[] = {
        {"drums laid over the window", 0.0, kFrom - 4.0, kTo + 4.0, true},
        {"drums laid over from before the window on", 0.0, 40.0, kTo + 4.0, true},
        {"both phases the track's own", 0.0, 0.0, kSeconds, false},
        {"both phases coming in after a breakdown", kFrom - 2.0, kFrom - 2.0, kSeconds, false},
    };
    const double beatValues = 60.0 / kBpm / kU;
    for (const Case& c : cases) {
        std::vector<float> env(static_cast<size_t>(kSeconds / kU), 0.0f);
        addBars(env, c.trackFrom, kSeconds, 0.0);
        addBars(env, c.otherFrom, c.otherTo, third);
        const auto first = static_cast<size_t>(kFrom / kU), end = static_cast<size_t>(kTo / kU);
        EXPECT_EQ(
            secondPhaseAdded(env, first, end, beatValues, kBins, binAt(0.0), binAt(third), kU),
            c.added)
            << c.name;
    }
}

TEST(ClashAddedPhase, UnjudgedWithoutASideOrPeaks) {
    std::vector<float> env(static_cast<size_t>(kSeconds / kU), 0.0f);
    addBars(env, 0.0, kSeconds, 0.0);
    addBars(env, 0.0, kSeconds, 1.0 / 3.0);
    const double beatValues = 60.0 / kBpm / kU;
    // Both phases throughout: the window [4, 12) has no side before it, and the side after plays
    // both.
    EXPECT_FALSE(secondPhaseAdded(env, static_cast<size_t>(4.0 / kU),
                                  static_cast<size_t>(12.0 / kU), beatValues, kBins, 0, 5, kU));
    EXPECT_FALSE(secondPhaseAdded({}, 0, 0, beatValues, kBins, 0, 5, kU));
    const std::vector<float> silent(env.size(), 0.0f);
    EXPECT_FALSE(secondPhaseAdded(silent, static_cast<size_t>(kFrom / kU),
                                  static_cast<size_t>(kTo / kU), beatValues, kBins, 0, 5, kU));
}
