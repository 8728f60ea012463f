// A beat clash read across a tempo change keeps the stretch its windows read clear of the tempo
// windows the change fell in, when that stretch alone is as long as a clash; otherwise the clash
// is the change. Timing jumps and brakes still take the whole clash.
#include "scan/clash/clash_grid_moves.h"
#include "scan/clash/clash_tempo_blocks.h"

#include <gtest/gtest.h>

#include <string>

using namespace quillbarrow::scan;

namespace {

Finding clash(double start, double end, double confidence = 1.0) {
    return {kBeatClash, start, end, confidence, "clash"};
}

Finding tempoChange(double start, double end) {
    return {kTempoChange, start, end, 1.0, "tempo"};
}

} // namespace

TEST(ClashTempoBlocks, KeepsTheLongestStretchClearOfTheChangesTempoWindows) {
    struct Case {
        std::string name;
        Finding clash;
        Findings others;
        double start, end; // the stretch kept; end 0: none
    };
    const Case cases[] = {
        // The change meets the tempo window 120–150: the clash's windows start every 4 s from
        // 100, and the one from 112 reads up to 120; the one from 116 reaches into it.
        {"change after a long clash",
         clash(100.0, 140.0),
         {tempoChange(125.0, 135.0)},
         100.0,
         116.0},
        {"change in the clash's first tempo window",
         clash(100.0, 140.0),
         {tempoChange(105.0, 115.0)},
         120.0,
         140.0},
        {"change spanning two tempo windows",
         clash(100.0, 160.0),
         {tempoChange(115.0, 125.0)},
         0.0,
         0.0},
        {"change over a short clash", clash(95.0, 115.0), {tempoChange(100.0, 110.0)}, 0.0, 0.0},
        // Between the tempo windows of two changes the windows from 92 to 112 read clear.
        {"between two changes",
         clash(60.0, 148.0),
         {tempoChange(65.0, 70.0), tempoChange(125.0, 130.0)},
         92.0,
         116.0},
        // Other findings move no tempo window.
        {"jump and dropout",
         clash(100.0, 120.0),
         {{kTimingJump, 108.0, 116.0, 1.0, "jump", 150.0}, {kDropout, 112.0, 112.2, 1.0, "d"}},
         100.0,
         120.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto kept = clashClearOfTempoChanges(c.clash, c.others);
        ASSERT_EQ(kept.has_value(), c.end > 0.0);
        if (!kept) continue;
        EXPECT_EQ(kept->kind, kBeatClash);
        EXPECT_DOUBLE_EQ(kept->start, c.start);
        EXPECT_DOUBLE_EQ(kept->end, c.end);
    }
    // The stretch keeps at most the clash's confidence, and at most that of its length.
    EXPECT_DOUBLE_EQ(
        clashClearOfTempoChanges(clash(100.0, 140.0, 0.5), {tempoChange(125.0, 135.0)})->confidence,
        0.5);
    EXPECT_DOUBLE_EQ(
        clashClearOfTempoChanges(clash(104.0, 140.0), {tempoChange(125.0, 135.0)})->confidence,
        0.75);
}

// The mix check's last pass cuts a clash met by a tempo change alone; one that a jump or a brake
// also meets is that move, and goes.
TEST(ClashTempoBlocks, GridMovesPassCutsClashesMetByTempoChangesAlone) {
    Findings findings{clash(100.0, 140.0),
                      tempoChange(125.0, 135.0),
                      clash(200.0, 240.0),
                      tempoChange(225.0, 235.0),
                      {kTimingJump, 214.0, 222.0, 1.0, "jump", 150.0},
                      clash(300.0, 316.0),
                      tempoChange(305.0, 310.0)};
    dropClashesAtGridMoves(findings);
    ASSERT_EQ(findings.size(), 5u);
    EXPECT_EQ(findings[0].kind, kBeatClash);
    EXPECT_DOUBLE_EQ(findings[0].start, 100.0);
    EXPECT_DOUBLE_EQ(findings[0].end, 116.0);
    EXPECT_EQ(findings[0].note, "two beat phases for 16 s");
    for (size_t k = 1; k < findings.size(); ++k) EXPECT_NE(findings[k].kind, kBeatClash);
}
