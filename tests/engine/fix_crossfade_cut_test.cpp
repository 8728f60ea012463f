// The crossfaded cut: fade length rules, weights and range checks.
#include "repair/crossfade_cut.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>

using namespace quillbarrow;
using repair::cutWithCrossfade;

namespace {

constexpr int64_t kN = 400;

PlanarChannels cut(PlanarChannels a, int64_t from, int64_t to, int64_t fade) {
    cutWithCrossfade(a, from, to, fade);
    return a;
}

// A[0, from) followed by A[to, N).
PlanarChannels buttJoin(const PlanarChannels& a, int64_t from, int64_t to) {
    PlanarChannels r = a;
    for (auto& ch : r) ch.erase(ch.begin() + from, ch.begin() + to);
    return r;
}

} // namespace

TEST(CrossfadeCut, FadeIsShortenedToTheAudioAroundTheJoin) {
    const PlanarChannels a = testaudio::noise(0.5, kN, 2, 7);
    struct Case {
        int64_t from, to, fade, effective;
    };
    const Case cases[] = {
        {100, 200, 0, 0},   // butt join
        {100, 200, 40, 40}, // room everywhere
        {100, 110, 40, 20}, // twice the removed range
        {10, 200, 40, 20},  // twice the audio before the cut
        {100, 395, 40, 10}, // twice the audio after the cut
        {0, 200, 40, 0},    // from the start: no fade
        {100, kN, 40, 0},   // to the end: no fade
        {0, kN, 40, 0},     // the whole audio
        {100, 200, std::numeric_limits<int64_t>::max(), 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << ".." << c.to << " fade " << c.fade);
        const PlanarChannels r = cut(a, c.from, c.to, c.fade);
        ASSERT_EQ(r.size(), 2u);
        ASSERT_EQ(static_cast<int64_t>(r[0].size()), kN - (c.to - c.from));
        EXPECT_EQ(r, cut(a, c.from, c.to, c.effective));
        if (c.effective == 0) EXPECT_EQ(r, buttJoin(a, c.from, c.to));
        if (c.effective > 2) EXPECT_NE(r, buttJoin(a, c.from, c.to));
    }
}

TEST(CrossfadeCut, WeightsRunLinearlyAcrossTheJoin) {
    const PlanarChannels a = testaudio::noise(0.5, kN, 2, 3);
    const int64_t from = 150, to = 250;

    // Five frames centred on the join: incoming weights 0, 0.25, 0.5, 0.75, 1.
    const PlanarChannels r = cut(a, from, to, 5);
    const double weights[] = {0.0, 0.25, 0.5, 0.75, 1.0};
    for (size_t c = 0; c < 2; ++c)
        for (int64_t j = 0; j < 5; ++j) {
            const double w = weights[j];
            const double expected = a[c][from - 2 + j] * (1.0 - w) + w * a[c][to - 2 + j];
            EXPECT_FLOAT_EQ(r[c][from - 2 + j], static_cast<float>(expected)) << j;
        }
    EXPECT_EQ(r[0][from - 3], a[0][from - 3]);
    EXPECT_EQ(r[0][from + 3], a[0][to + 3]);

    // One frame: the incoming sample at full weight, the same as a butt join.
    EXPECT_EQ(cut(a, from, to, 1), buttJoin(a, from, to));

    // An even length splits evenly: L = 4 covers from − 2 … from + 1, weights 0 and 1 at the ends.
    const PlanarChannels r4 = cut(a, from, to, 4);
    EXPECT_EQ(r4[1][from - 2], a[1][from - 2]);
    EXPECT_FLOAT_EQ(r4[1][from + 1], a[1][to + 1]);
    EXPECT_NE(r4[1][from - 1], a[1][from - 1]);
}

TEST(CrossfadeCut, RefusesBadRangesAndLeavesTheAudioAlone) {
    const PlanarChannels a = testaudio::noise(0.5, kN, 2, 5);
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    struct Case {
        int64_t from, to, fade;
    };
    const Case cases[] = {
        {100, 100, 0}, {200, 100, 0}, {-1, 100, 0},        {100, kN + 1, 0},   {100, 200, -1},
        {kMin, 0, 0},  {0, kMax, 0},  {kMax - 1, kMax, 0}, {kMin, kMax, kMax},
    };
    for (const auto& c : cases) {
        PlanarChannels b = a;
        try {
            cutWithCrossfade(b, c.from, c.to, c.fade);
            ADD_FAILURE() << "accepted " << c.from << ".." << c.to;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Invalid cut range.");
        }
        EXPECT_EQ(b, a);
    }
    PlanarChannels none;
    EXPECT_THROW(cutWithCrossfade(none, 0, 1, 0), std::runtime_error);
    EXPECT_THROW(repair::renderCutPreview(a, 100, 200, 10, 0), std::runtime_error);
    EXPECT_NO_THROW(repair::renderCutPreview(a, 100, 200, 10, kMax));
}
