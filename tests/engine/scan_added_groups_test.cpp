// Windows whose added phase passed run on while they keep to one place of the sixteenth, one
// window between them missing the phase; a phase that moves, or two windows missing it, end the
// run. A run broken so is then reported as an unbroken one would be.
#include "scan/clash/clash_added_groups.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quillbarrow::scan;

TEST(AddedGroups, OneMissedWindowOnOnePlaceKeepsTheRun) {
    struct Case {
        const char* what;
        std::vector<PassedAdded> passed;
        std::vector<std::vector<double>> starts; // each run's window starts
    };
    const Case cases[] = {
        {"nothing", {}, {}},
        {"a lone window", {{100.0, 0.08, false}}, {{100.0}}},
        {"two in a row", {{100.0, 0.08, false}, {104.0, 0.06, true}}, {{100.0, 104.0}}},
        {"one missed between", {{100.0, 0.08, false}, {108.0, 0.06, true}}, {{100.0, 108.0}}},
        {"two missed between", {{100.0, 0.08, false}, {112.0, 0.06, true}}, {{100.0}, {112.0}}},
        {"the phase moved", {{100.0, 0.08, false}, {104.0, 0.06, false}}, {{100.0}, {104.0}}},
        {"broken twice",
         {{100.0, 0.06, false}, {108.0, 0.08, true}, {116.0, 0.06, true}, {120.0, 0.07, true}},
         {{100.0, 108.0, 116.0, 120.0}}},
    };
    for (const Case& c : cases) {
        const auto groups = addedGroupsOf(c.passed);
        ASSERT_EQ(groups.size(), c.starts.size()) << c.what;
        size_t k = 0;
        for (size_t g = 0; g < groups.size(); ++g) {
            ASSERT_EQ(groups[g].size(), c.starts[g].size()) << c.what;
            for (size_t w = 0; w < groups[g].size(); ++w, ++k) {
                EXPECT_DOUBLE_EQ(groups[g][w].start, c.starts[g][w]) << c.what;
                EXPECT_DOUBLE_EQ(groups[g][w].excess, c.passed[k].excess) << c.what;
            }
        }
    }
}

// A faint window, a missed one, then a clear one and a faint one: broken, neither part is
// reported; as one run of three windows that a clear one holds up, it is, over all of it.
TEST(AddedGroups, ABrokenRunIsReportedWhole) {
    const std::vector<PassedAdded> passed{
        {768.0, 0.063, false}, {776.0, 0.074, true}, {780.0, 0.068, true}};
    EXPECT_FALSE(addedRunOf({{768.0, 0.063}}).reported);
    EXPECT_FALSE(addedRunOf({{776.0, 0.074}, {780.0, 0.068}}).reported);
    const auto groups = addedGroupsOf(passed);
    ASSERT_EQ(groups.size(), 1u);
    const AddedRun run = addedRunOf(groups[0]);
    ASSERT_TRUE(run.reported);
    EXPECT_DOUBLE_EQ(run.start, 768.0);
    EXPECT_DOUBLE_EQ(run.end, 788.0);
}

// A group too faint for addedRunOf is reported, heard apart, over all of it only where its phase
// comes and goes, and only with two windows or more; a group reported anyway is heard apart too
// where its phase comes and goes.
TEST(AddedGroups, AFaintGroupCountsWhereItsPhaseComesAndGoes) {
    struct Case {
        const char* what;
        std::vector<double> excess; // windows 4 s apart from 100 s
        bool comesAndGoes;
        bool reported, heardApart;
        double start, end;
    };
    const Case cases[] = {
        {"two faint windows that come and go", {0.059, 0.054}, true, true, true, 100.0, 112.0},
        {"three faint windows a part of the track's",
         {0.056, 0.054, 0.062},
         false,
         false,
         false,
         0,
         0},
        {"one faint window that comes and goes", {0.059}, true, false, false, 0, 0},
        {"two clear windows that come and go", {0.08, 0.09}, true, true, true, 100.0, 112.0},
        {"two clear windows that stay", {0.08, 0.09}, false, true, false, 100.0, 112.0},
    };
    for (const Case& c : cases) {
        std::vector<AddedWindow> group;
        for (size_t k = 0; k < c.excess.size(); ++k)
            group.push_back({100.0 + 4.0 * static_cast<double>(k), c.excess[k]});
        std::vector<std::pair<double, double>> asked;
        const AddedRun run = addedGroupRunOf(group, [&](double start, double end) {
            asked.emplace_back(start, end);
            return c.comesAndGoes;
        });
        EXPECT_EQ(run.reported, c.reported) << c.what;
        EXPECT_EQ(run.heardApart, c.heardApart) << c.what;
        if (!c.reported) continue;
        EXPECT_DOUBLE_EQ(run.start, c.start) << c.what;
        EXPECT_DOUBLE_EQ(run.end, c.end) << c.what;
        ASSERT_EQ(asked.size(), 1u) << c.what;
        EXPECT_DOUBLE_EQ(asked[0].first, c.start) << c.what;
        EXPECT_DOUBLE_EQ(asked[0].second, c.end) << c.what;
    }
    EXPECT_FALSE(addedGroupRunOf({{100.0, 0.059}, {104.0, 0.054}}, nullptr).reported);
}
