// The bar of an onset pattern and the lag between two stretches folded on it, on spike trains
// with a known period and move.
#include "scan/grid/bar_fold.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace quillbarrow::scan;

namespace {

// Onsets of a bar `period` values long (hits at the given places, each a 6-value ramp), over
// `count` values whose first lies at `start` from the origin; the pattern moved `move` values
// later.
std::vector<float> hits(size_t count, double start, double period, double move,
                        const std::vector<std::pair<double, float>>& bar) {
    std::vector<float> out(count, 0.0f);
    for (size_t i = 0; i < count; ++i) {
        double phase = std::fmod(start + static_cast<double>(i) - move, period);
        if (phase < 0.0) phase += period;
        for (const auto& [at, level] : bar) {
            const double d = phase - at;
            if (d >= 0.0 && d < 6.0) out[i] += level * static_cast<float>(1.0 - d / 6.0);
        }
    }
    return out;
}

} // namespace

TEST(BarFold, MeasuresTheBarAndTheMoveBetweenStretches) {
    struct Case {
        double period, move;
    };
    // A syncopated bar: a kick on 1 and the "and" of 2, a snare on 2 and 4, a ghost note.
    const std::vector<std::pair<double, float>> bar = {
        {0.0, 1.0f}, {0.375, 0.8f}, {0.25, 0.9f}, {0.75, 0.9f}, {0.6875, 0.3f}};
    for (const Case c : {Case{1846.3, 40.0}, Case{2000.0, -120.0}, Case{1379.4, 150.0}}) {
        std::vector<std::pair<double, float>> scaled;
        for (const auto& [at, level] : bar) scaled.emplace_back(at * c.period, level);
        const auto before = hits(9000, 0.0, c.period, 0.0, scaled);
        const auto after = hits(9000, 18000.0, c.period, c.move, scaled);
        const std::span<const float> sides[] = {before, after};
        const RepeatPeriod repeat = repeatPeriod(sides, c.period * 1.02, 0.03);
        EXPECT_NEAR(repeat.period, c.period, 0.05) << c.period;
        EXPECT_GT(repeat.score, 0.9);
        const FoldedLag lag = foldedLag(before, 0.0, after, 18000.0, repeat.period);
        const double move = c.move < 0.0 ? c.move + repeat.period : c.move;
        EXPECT_NEAR(lag.lag, move, 1.0) << c.period;
        EXPECT_GT(lag.score, 0.9);
    }
}

TEST(BarFold, NothingFromFlatOrTooShortStretches) {
    const std::vector<float> flat(9000, 0.5f), tiny(100, 1.0f);
    const std::span<const float> flats[] = {flat};
    EXPECT_LE(repeatPeriod(flats, 2000.0, 0.03).score, 0.0);
    const std::span<const float> tinies[] = {tiny};
    EXPECT_TRUE(std::isnan(repeatPeriod(tinies, 2000.0, 0.03).period));
    EXPECT_EQ(foldedLag(flat, 0.0, flat, 0.0, 2000.0).score, -1.0);
    EXPECT_EQ(foldedLag({}, 0.0, flat, 0.0, 2000.0).score, -1.0);
}
