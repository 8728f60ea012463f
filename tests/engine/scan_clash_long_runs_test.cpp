// Two beat phases read for far longer than two decks overlap, with no deck drifting across them,
// are a track's own pattern: such a clash stays for review below the confidence shown. Clashes as
// long as a transition, and long ones a drifting deck explains, keep theirs.
#include "scan/clash/clash_judge.h"
#include "scan/clash/clash_long_runs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quillbarrow::scan;

TEST(ClashLongRuns, OnlyClashesOutlastingAnOverlapWithoutDriftAreLowered) {
    // 120 BPM over the whole mix: 128 beats are 64 s, and the last window reads 8 s past them.
    const std::vector<double> tempos(20, 120.0);
    struct Case {
        std::string name;
        Finding finding;
        std::vector<MovedGridRun> drifting;
        double confidence;
    };
    const Case cases[] = {
        {"as long as a transition", {kBeatClash, 100.0, 140.0, 1.0, "clash"}, {}, 1.0},
        {"just within the overlap and its window", {kBeatClash, 100.0, 172.0, 1.0, "c"}, {}, 1.0},
        {"past the overlap and its window", {kBeatClash, 100.0, 176.0, 1.0, "c"}, {}, 0.5},
        {"minutes of the track's own pattern", {kBeatClash, 28.0, 243.0, 1.0, "c"}, {}, 0.5},
        {"long, with a deck drifting inside",
         {kBeatClash, 100.0, 212.0, 1.0, "c"},
         {{180.0, 220.0, 8}},
         1.0},
        {"long, with a drift that ends before it",
         {kBeatClash, 100.0, 212.0, 1.0, "c"},
         {{40.0, 100.0, 8}},
         0.5},
        {"long and already unsure", {kBeatClash, 100.0, 212.0, 0.25, "c"}, {}, 0.25},
        {"another kind as long", {kLoop, 100.0, 212.0, 1.0, "loop", 0.0, 2.0, 50}, {}, 1.0},
    };
    for (const Case& c : cases) {
        Findings findings{c.finding};
        lowerClashesOutlastingOverlaps(findings, tempos, c.drifting);
        ASSERT_EQ(findings.size(), 1u) << c.name;
        EXPECT_DOUBLE_EQ(findings[0].confidence, c.confidence) << c.name;
        EXPECT_DOUBLE_EQ(findings[0].start, c.finding.start) << c.name;
        EXPECT_DOUBLE_EQ(findings[0].end, c.finding.end) << c.name;
    }
}

TEST(ClashLongRuns, TheOverlapIsCountedInBeatsOfTheTempoReadAtTheClash) {
    // 90 s is 128 beats and a window at 90 BPM (93.3 s), more at 180 BPM (50.7 s).
    std::vector<double> tempos(10, 90.0);
    tempos.insert(tempos.end(), 10, 180.0);
    const Finding slow{kBeatClash, 30.0, 120.0, 1.0, "c"};
    const Finding fast{kBeatClash, 330.0, 420.0, 1.0, "c"};
    EXPECT_FALSE(clashOutlastsAnyOverlap(slow, tempos, {}));
    EXPECT_TRUE(clashOutlastsAnyOverlap(fast, tempos, {}));
    // Without a tempo read there is no beat to count by.
    EXPECT_FALSE(clashOutlastsAnyOverlap(fast, {}, {}));
    EXPECT_FALSE(clashOutlastsAnyOverlap(fast, std::vector<double>(20, 0.0), {}));
}
