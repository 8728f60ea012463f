// What the three bands say about music a rise added: another record lifts a band beside the mids
// and lifts the bands unequally; the song's own part lifts the mids alone, and the song coming
// back louder lifts every band alike. Where the music adds a beat of its own, it is another
// record whatever it sounds like.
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
    EXPECT_NEAR(shape.bandSpreadDb(), 5.0, 0.02);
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

TEST(FalseStartShape, AnotherRecordOrTheSongsOwnPart) {
    struct Case {
        const char* what;
        double lowDb, midDb, highDb, beatAdded;
        bool another;
    };
    const Case cases[] = {
        {"its bass and notes, on the grid", 4.5, 6.0, 1.0, 0.02, true},
        {"its hats and notes, on the grid", 1.0, 5.0, 4.0, 0.05, true},
        {"a lead of the song, on the grid", 1.0, 6.0, 2.0, 0.02, false},
        {"the song louder as a whole, on the grid", 4.0, 4.5, 4.2, 0.09, false},
        {"a lead struck off the grid", 1.0, 6.0, 2.0, 0.2, true},
        {"the same sound, no grid read either side", 1.0, 6.0, 2.0, -1.0, true},
    };
    for (const Case& c : cases) {
        const FalseStartShape shape =
            falseStartShape(rowsWithRise(c.lowDb, c.midDb, c.highDb), 16, 22);
        EXPECT_EQ(soundsLikeAnotherRecord(shape, c.beatAdded), c.another) << c.what;
    }
    // Music that sounds like another record but adds next to no beat of its own is reported less
    // surely; without a grid nothing is known of that.
    EXPECT_TRUE(addsNoBeatOfItsOwn(0.02));
    EXPECT_FALSE(addsNoBeatOfItsOwn(0.05));
    EXPECT_FALSE(addsNoBeatOfItsOwn(-1.0));
}
