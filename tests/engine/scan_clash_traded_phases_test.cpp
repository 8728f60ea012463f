// A track whose two hits of one weight trade the fullest phase window after window: the walk's
// passing phase of that size is the track's own, one brought in by another deck is not.
#include "scan/clash/clash_traded_phases.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quillbarrow::scan;

namespace {

constexpr int kBins = 16;

// One window every 4 s from `from` on, each with the fullest phase the picture gives: a letter
// 'a' + n is bin n, '.' a window that read one phase only (left out).
std::vector<WindowPhase> windows(double from, const char* picture) {
    std::vector<WindowPhase> out;
    for (int k = 0; picture[k] != '\0'; ++k)
        if (picture[k] != '.') out.push_back({from + 4.0 * k, picture[k] - 'a'});
    return out;
}

} // namespace

TEST(ClashTradedPhases, TradesOfTheMovesSizeAroundTheStretchAreCounted) {
    // The stretch is [100, 132): windows before it from 68 s, after it from 132 s.
    struct Case {
        const char* what;
        const char* before;
        const char* after;
        double moveBeats;
        int trades;
    };
    const Case cases[] = {
        {"the track's own hits 4 bins apart trade places either side", "iimiimmi", "mmiimi", 0.25,
         7},
        {"a steady track: the fullest phase stays, whatever passed by", "iiiiiiii", "iijjii", 0.25,
         0},
        {"trades of another size than the move are not the move", "iaiiai", "aiai", 0.25, 0},
        {"the move wraps around the beat: bin 14 to bin 2 is 4 bins", "oocooc", "", 0.25, 3},
        {"a move under two bins is the phase wandering, never a trade", "ijijijij", "jiji", 0.0625,
         0},
        {"one window between that read one phase is stepped over, two are not", "i.m..i.m", "",
         0.25, 2},
    };
    for (const Case& c : cases) {
        std::vector<WindowPhase> w = windows(68.0, c.before);
        const auto after = windows(132.0, c.after);
        w.insert(w.end(), after.begin(), after.end());
        EXPECT_EQ(phaseTradesAround(w, kBins, 100.0, 132.0, c.moveBeats), c.trades) << c.what;
        EXPECT_EQ(phaseTradesAround(w, kBins, 100.0, 132.0, -c.moveBeats), c.trades) << c.what;
    }
}

TEST(ClashTradedPhases, TradesInsideTheStretchOrFarFromItDoNotCount) {
    // Trades only inside [100, 132) and before 40 s.
    std::vector<WindowPhase> w = windows(0.0, "imimimim");
    const auto inside = windows(100.0, "imimimim");
    w.insert(w.end(), inside.begin(), inside.end());
    EXPECT_EQ(phaseTradesAround(w, kBins, 100.0, 132.0, 0.25), 0);
    EXPECT_EQ(phaseTradesAround({}, kBins, 100.0, 132.0, 0.25), 0);
    EXPECT_EQ(phaseTradesAround(w, 0, 100.0, 132.0, 0.25), 0);
}

// A clash read within a stretch where the track's own hits traded places keeps only the
// confidence of one the windows cannot tell from that pattern; one reaching past it, another
// kind, or one already as low, is left alone.
TEST(ClashTradedPhases, ClashesWithinATradedStretchAreLowered) {
    const std::vector<std::pair<double, double>> traded{{216.0, 248.0}};
    const Finding within{kBeatClash, 216.0, 228.0, 0.75, "two beat phases for 12 s"};
    const Finding reaching{kBeatClash, 200.0, 240.0, 1.0, "two beat phases for 40 s"};
    const Finding jump{kTimingJump, 220.0, 228.0, 1.0, "beats land +40 ms from before"};
    const Finding low{kBeatClash, 220.0, 232.0, 0.25, "two beat phases for 12 s"};
    const Finding before{kBeatClash, 218.0, 230.0, 1.0, "two beat phases for 12 s"};
    Findings findings{before, within, reaching, jump, low};
    lowerClashesWithinTrades(traded, 1, findings);
    EXPECT_DOUBLE_EQ(findings[0].confidence, 1.0) << "before the first clash judged";
    EXPECT_DOUBLE_EQ(findings[1].confidence, kTradedClashConfidence);
    EXPECT_DOUBLE_EQ(findings[2].confidence, 1.0);
    EXPECT_DOUBLE_EQ(findings[3].confidence, 1.0);
    EXPECT_DOUBLE_EQ(findings[4].confidence, 0.25);
    lowerClashesWithinTrades({}, 0, findings);
    EXPECT_DOUBLE_EQ(findings[0].confidence, 1.0);
}
