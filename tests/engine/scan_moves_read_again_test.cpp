// A move of the beats the record makes again, against a slip of the mix that moves them once.
#include "scan/moves_read_again.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quillbarrow::scan;

TEST(MovesReadAgain, TheSameMoveNearbyButNotBesideTheFindingOrFarOff) {
    // A move of +150 ms found over 100 to 112 s, and what counts of each reading.
    const std::vector<double> sizes{150.0};
    const MoveMatch same{120.0, 6.0, false}, back{120.0, 6.0, true};
    struct Case {
        const char* what;
        MoveReading reading;
        size_t same, back;
    };
    const Case cases[] = {
        {"the same move a minute later", {172.0, 154.0}, 1, 0},
        {"the move back, a minute earlier", {40.0, -146.0}, 0, 1},
        {"a move read from the next windows", {116.0, 150.0}, 0, 0},
        {"a move 7 ms larger", {172.0, 157.0}, 0, 0},
        {"the same move in another record of the mix", {400.0, 150.0}, 0, 0},
    };
    for (const Case& c : cases) {
        const std::vector<MoveReading> readings{c.reading};
        EXPECT_EQ(movesReadAgain(100.0, 112.0, sizes, readings, same), c.same) << c.what;
        EXPECT_EQ(movesReadAgain(100.0, 112.0, sizes, readings, back), c.back) << c.what;
    }
    const std::vector<MoveReading> turns{{40.0, -150.0}, {60.0, 151.0}, {172.0, -149.0}};
    EXPECT_EQ(movesReadAgain(100.0, 112.0, sizes, turns, back), 2u) << "each place counts";
    const std::vector<MoveReading> onePlace{{40.0, -150.0}, {40.0, -148.0}};
    EXPECT_EQ(movesReadAgain(100.0, 112.0, sizes, onePlace, back), 1u) << "read twice at one place";
}
