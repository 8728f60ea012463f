#include "analysis/tempo_octaves.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quillbarrow;

namespace {

struct OctaveCase {
    const char* what;
    std::vector<double> read, agreed;
    double highest = 180.0;
};

} // namespace

// A window read an octave off the windows on both sides of it is counted at their level; a
// reading that any neighbour shares, one side only, another track's tempo, windows without a
// tempo and a level outside the range change nothing.
TEST(TempoOctaves, WindowJoinsTheLevelOfBothSides) {
    const OctaveCase cases[] = {
        {"half between agreeing neighbours", {174, 174, 87, 174, 174}, {174, 174, 174, 174, 174}},
        {"double between agreeing neighbours", {88, 176.5, 88.5}, {88, 88.25, 88.5}},
        {"two half readings side by side", {174, 87, 87, 174}, {174, 87, 87, 174}},
        {"octave change of the mix", {88, 88, 88, 176, 176, 176}, {88, 88, 88, 176, 176, 176}},
        {"first window", {87, 174, 174}, {87, 174, 174}},
        {"last window", {174, 174, 87}, {174, 174, 87}},
        {"no tempo counts for neither side", {174, 0, 87, 0, 174}, {174, 0, 174, 0, 174}},
        {"another track counts for neither side", {124, 87, 174}, {124, 87, 174}},
        {"a run of half readings", {174, 87, 87, 87, 174}, {174, 87, 87, 87, 174}},
        {"neighbours beyond three windows",
         {174, 0, 0, 0, 87, 0, 0, 0, 174},
         {174, 0, 0, 0, 87, 0, 0, 0, 174}},
        {"level above the range", {174, 87, 174}, {174, 87, 174}, 160.0},
    };
    for (const OctaveCase& c : cases) {
        std::vector<double> bpms = c.read;
        tempo::agreeOctaves(bpms, 70.0, c.highest);
        EXPECT_EQ(bpms, c.agreed) << c.what;
    }
}
