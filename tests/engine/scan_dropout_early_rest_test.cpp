// A brief fall that keeps sound under it and ends on the bars' hit, as quiet as they are before it,
// is their rest begun early; a mute to digital zero, a fall that ends off the bars' hit or one far
// deeper than their rest is not.
#include "scan/dropout/dropout_early_rest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace quillbarrow::scan;

namespace {

constexpr size_t kBar = 100; // frames a bar
constexpr size_t kBars = 12;
constexpr size_t kFrom = 6 * kBar + 44; // the fall looked at, in the seventh bar …
constexpr size_t kTo = 6 * kBar + 51;   // … for 70 ms, up to the hit on frame 51

// Music at -26 dB; every bar's note ends on frame 49 and its rest lies at `restDb` over frames 49
// and 50, up to the hit on frame 51.
std::vector<float> bars(float restDb) {
    std::vector<float> level(kBars * kBar, -26.0f);
    for (size_t b = 0; b < kBars; ++b) level[b * kBar + 49] = level[b * kBar + 50] = restDb;
    return level;
}

// The seventh bar's note slides down from frame 36 and cuts to `floorDb` over [from, to).
void fall(std::vector<float>& level, size_t from, size_t to, float floorDb) {
    for (size_t f = 6 * kBar + 36; f < from; ++f)
        level[f] = -26.0f - 0.8f * static_cast<float>(f - 6 * kBar - 36);
    for (size_t f = from; f < to; ++f) level[f] = floorDb;
}

} // namespace

TEST(DropoutEarlyRest, TheBarsRestBegunEarlyIsTheMusics) {
    struct Case {
        const char* what;
        float restDb;  // the bars' rest before the hit
        float floorDb; // the fall's
        size_t to;     // the fall's end
        bool early;
    };
    const Case cases[] = {
        {"the bars' rest begun early", -62.0f, -63.0f, kTo, true},
        {"a floor a few dB under the bars' rest", -58.0f, -63.0f, kTo, true},
        {"a mute to digital zero", -62.0f, -120.0f, kTo, false},
        {"far deeper than the bars' rest", -40.0f, -63.0f, kTo, false},
        {"ends before the bars' hit", -62.0f, -63.0f, kTo - 4, false},
    };
    for (const Case& c : cases) {
        auto level = bars(c.restDb);
        fall(level, kFrom, c.to, c.floorDb);
        const float floor = level[kFrom];
        EXPECT_EQ(restBegunEarly(level, kFrom, c.to, floor, kBar), c.early) << c.what;
        // A bar a per cent off the grid's still finds the bars' hit.
        EXPECT_EQ(restBegunEarly(level, kFrom, c.to, floor, kBar * 1.01), c.early) << c.what;
    }
    // The bars play through where the fall ends: no hit there to rest before.
    std::vector<float> playing(kBars * kBar, -26.0f);
    fall(playing, kFrom, kTo, -63.0f);
    EXPECT_FALSE(restBegunEarly(playing, kFrom, kTo, -63.0f, kBar));
}

TEST(DropoutEarlyRest, NothingToJudgeIsNoRest) {
    auto level = bars(-62.0f);
    fall(level, kFrom, kTo, -63.0f);
    EXPECT_FALSE(restBegunEarly(level, kFrom, kTo, -63.0f, 0.0));
    EXPECT_FALSE(restBegunEarly(level, kFrom, kTo, -63.0f, std::nan("")));
    EXPECT_FALSE(restBegunEarly(level, kTo, kFrom, -63.0f, kBar));
    EXPECT_FALSE(restBegunEarly(level, kFrom, level.size() + 1, -63.0f, kBar));
    EXPECT_FALSE(restBegunEarly({}, kFrom, kTo, -63.0f, kBar));
    // A bar longer than the audio reaches no other bar.
    EXPECT_FALSE(restBegunEarly(level, kFrom, kTo, -63.0f, 50.0 * kBar));
}
