// A stretch the record plays again, band for band, against a slip of the mix heard once.
#include "analysis/band_features.h"
#include "scan/record_repeats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace quillbarrow;
using namespace quillbarrow::scan;

namespace {

constexpr uint32_t kRate = 11025;
constexpr size_t kRowsPerSecond = 25;

// Rows of a minute of busy music: every row its own band levels (nats).
std::vector<BandTriple> busyRows(unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> level(0.0f, 1.0f);
    std::vector<BandTriple> rows(60 * kRowsPerSecond);
    for (auto& r : rows) r = {-4.0f + level(random), -5.0f + level(random), -7.0f + level(random)};
    return rows;
}

float nats(double db) {
    return static_cast<float>(db / kBandFeatureNatsToDb);
}

} // namespace

TEST(RecordRepeats, TheSameMusicAgainIsTheRecordsAMixtureHeardOnceIsNot) {
    const size_t from = 20 * kRowsPerSecond, to = 26 * kRowsPerSecond;
    const size_t copyAt = 40 * kRowsPerSecond;
    struct Case {
        const char* what;
        double midsDb, allDb; // how the stretch differs from its other hearing
        double leastChangeDb;
        bool heard;
    };
    const Case cases[] = {
        {"the record's exact repeat, against a false start's rise", 0.0, 0.0, 3.0, true},
        {"the record's exact repeat, against a gap's depth", 0.0, 0.0, 10.0, true},
        {"bars played again a little louder", 0.0, 1.0, 3.0, true},
        {"another track's mids over the record's bars", 3.0, 0.0, 3.0, false},
        {"the record's bars under a fader pulled down", 0.0, -10.0, 10.0, false}};
    for (const Case& c : cases) {
        auto rows = busyRows(7);
        // The record plays the stretch again with the 4 s that lead into it and out of it.
        const size_t context = 4 * kRowsPerSecond;
        for (size_t i = from - context; i < to + context; ++i) rows[copyAt + i - from] = rows[i];
        for (size_t i = from; i < to; ++i) {
            rows[i][1] += nats(c.midsDb);
            for (float& band : rows[i]) band += nats(c.allDb);
        }
        EXPECT_EQ(heardElsewhere(rows, from, to, c.leastChangeDb), c.heard)
            << c.what << ": " << closestRepeatDb(rows, from, to) << " dB";
    }
    // The stretch alone again, the music around it not: sustained music may share a balance.
    {
        auto rows = busyRows(7);
        std::copy(rows.begin() + from, rows.begin() + to, rows.begin() + copyAt);
        EXPECT_FALSE(heardElsewhere(rows, from, to, 10.0));
    }
    // Busy music never repeated, and a stretch compared with itself only, is heard once.
    const auto unique = busyRows(8);
    EXPECT_FALSE(heardElsewhere(unique, from, to, 10.0)) << closestRepeatDb(unique, from, to);
    const auto shortRows = std::vector<BandTriple>(unique.begin(), unique.begin() + 40);
    EXPECT_TRUE(std::isinf(closestRepeatDb(shortRows, 0, 30)));
    EXPECT_TRUE(std::isinf(closestRepeatDb(unique, to, from)));
    EXPECT_TRUE(std::isinf(closestRepeatDb(unique, from, unique.size() + 1)));
}
