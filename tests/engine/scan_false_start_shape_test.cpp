// What the three bands say about music a rise added: another record started and cut adds energy
// at a playing level for a few seconds and lowers no band; the DJ's EQ moving between decks
// lowers one. Music adding next to no beat of its own plays on the grid around it.
#include "scan/false_start/false_start_grid.h"
#include "scan/false_start/false_start_shape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace quillbarrow;
using namespace quillbarrow::scan;

namespace {

constexpr double kNatsToDb = kBandFeatureNatsToDb;

// 40 s of feature rows at a steady level, each band lifted by its own dB over seconds [16, 22).
std::vector<BandTriple> rowsWithRise(double lowDb, double midDb, double highDb) {
    std::vector<BandTriple> rows(40 * kBandFeatureRowsPerSecond, BandTriple{-2.0f, -3.0f, -5.0f});
    for (size_t h = 16 * kBandFeatureRowsPerSecond; h < 22 * kBandFeatureRowsPerSecond; ++h) {
        rows[h][0] += static_cast<float>(lowDb / kNatsToDb);
        rows[h][1] += static_cast<float>(midDb / kNatsToDb);
        rows[h][2] += static_cast<float>(highDb / kNatsToDb);
    }
    return rows;
}

} // namespace

TEST(FalseStartShape, EachBandsRiseIsReadOverTheHeldStretch) {
    const FalseStartShape shape = falseStartShape(rowsWithRise(4.0, 6.0, 1.0), 16, 22);
    EXPECT_NEAR(shape.onset, 16.0, 0.05);
    EXPECT_NEAR(shape.cut, 22.0, 0.05);
    EXPECT_NEAR(shape.lowRiseDb, 4.0, 0.01);
    EXPECT_NEAR(shape.energyRiseDb, 6.0, 0.01);
    EXPECT_NEAR(shape.highRiseDb, 1.0, 0.01);
    EXPECT_TRUE(isStartedAndCut(shape));
}

TEST(FalseStartShape, ABandFallingAsTheMidsRiseIsTheDjsEq) {
    // Music added over the playing track lifts the bands or leaves them be; the lows cut as the
    // mids come in (a bass swap between decks), or the highs, is a transition's EQ.
    struct Case {
        double lowDb, midDb, highDb;
        bool added;
    };
    const Case cases[] = {{0.0, 5.0, 3.0, true},
                          {-0.5, 5.0, 3.0, true},
                          {-1.5, 5.0, 3.0, false},
                          {3.0, 5.0, -1.5, false}};
    for (const Case& c : cases)
        EXPECT_EQ(
            isStartedAndCut(falseStartShape(rowsWithRise(c.lowDb, c.midDb, c.highDb), 16, 22)),
            c.added)
            << c.lowDb << " " << c.highDb;
}

TEST(FalseStartShape, HeldTooLongOrAddingTooLittleIsNoSlip) {
    // Rows rising over [16, 16 + held) s: a slip is cut within ten seconds and adds at least
    // 3 dB (another record at the playing one's level).
    struct Case {
        double midDb, held;
        bool slip;
    };
    const Case cases[] = {{5.0, 6.0, true}, {2.0, 6.0, false}, {5.0, 12.0, false}};
    for (const Case& c : cases) {
        std::vector<BandTriple> rows(40 * kBandFeatureRowsPerSecond, BandTriple{-2, -3, -5});
        for (size_t h = 16 * kBandFeatureRowsPerSecond;
             h < static_cast<size_t>((16 + c.held) * kBandFeatureRowsPerSecond); ++h)
            rows[h][1] += static_cast<float>(c.midDb / kNatsToDb);
        const auto gone = static_cast<size_t>(16 + c.held);
        EXPECT_EQ(isStartedAndCut(falseStartShape(rows, 16, gone)), c.slip)
            << c.midDb << " dB for " << c.held << " s";
    }
}

TEST(FalseStartGrid, MusicAddingNextToNoBeatOfItsOwnPlaysOnTheGridAround) {
    EXPECT_TRUE(playsOnTheBeatAround(0.0));
    EXPECT_TRUE(playsOnTheBeatAround(0.03));
    EXPECT_FALSE(playsOnTheBeatAround(0.05));
    // Without a grid read either side nothing is known of it.
    EXPECT_FALSE(playsOnTheBeatAround(-1.0));
}
