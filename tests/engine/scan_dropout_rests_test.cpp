// A fall that only deepens the rest the other bars make at the same place is the music's; one that
// lands inside a quiet stretch the other bars hold all along, or where they play, is not.
#include "scan/dropout_rests.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace quillbarrow::scan;

namespace {

constexpr size_t kBar = 100; // frames a bar
constexpr size_t kBars = 12;
constexpr size_t kFall = 6 * kBar + 40; // the fall looked at, in the seventh bar …
constexpr size_t kFallEnd = kFall + 19; // … for 190 ms

// Music at -25 dB; in every bar frames [40, 60) rest at `restDb` (the last two frames fade to
// -100 dB when `tailDies`), entered from the music within a frame unless `restFrom` starts the
// rest earlier.
std::vector<float> bars(float restDb, size_t restFrom = 40, bool tailDies = true) {
    std::vector<float> level(kBars * kBar, -25.0f);
    for (size_t b = 0; b < kBars; ++b) {
        for (size_t f = restFrom; f < 60; ++f) level[b * kBar + f] = restDb;
        if (tailDies) level[b * kBar + 58] = level[b * kBar + 59] = -100.0f;
    }
    return level;
}

// One bar cuts to digital zero over the rest, then a quiet tail dies away.
void cut(std::vector<float>& level, float floorDb) {
    for (size_t f = kFall; f < kFallEnd; ++f)
        level[f] = f < kFall + 6 ? -120.0f : floorDb - static_cast<float>(f - kFall);
}

} // namespace

TEST(DropoutRests, AFallIntoTheBarsOwnRestIsTheMusics) {
    struct Case {
        const char* what;
        std::vector<float> level;
        bool rest;
    };
    auto sampleCut = bars(-47.0f);
    cut(sampleCut, -66.0f);
    // The bars hold a quiet stretch from long before; the mix loses 30 dB inside it.
    auto insideQuiet = bars(-43.0f, 20, false);
    for (size_t f = kFall; f < kFallEnd; ++f) insideQuiet[f] = -73.0f;
    // The bars play there; only this one falls.
    std::vector<float> playing(kBars * kBar, -25.0f);
    cut(playing, -66.0f);
    // The bars only dip a little there: no rest.
    auto shallow = bars(-33.0f);
    cut(shallow, -66.0f);
    const Case cases[] = {{"cut into the bars' rest", sampleCut, true},
                          {"inside a quiet stretch", insideQuiet, false},
                          {"where the bars play", playing, false},
                          {"where the bars dip", shallow, false}};
    for (const Case& c : cases) {
        const std::vector<float> near(c.level.size(), -28.0f);
        EXPECT_EQ(fallDeepensRest(c.level, near, kFall, kFallEnd, kBar), c.rest) << c.what;
        // A bar a few per cent off the grid's still finds the place.
        EXPECT_EQ(fallDeepensRest(c.level, near, kFall, kFallEnd, kBar * 1.02), c.rest) << c.what;
    }
}

TEST(DropoutRests, NothingToJudgeIsNoRest) {
    auto level = bars(-47.0f);
    cut(level, -66.0f);
    const std::vector<float> near(level.size(), -28.0f);
    EXPECT_FALSE(fallDeepensRest(level, near, kFall, kFallEnd, 0.0));
    EXPECT_FALSE(fallDeepensRest(level, near, kFall, kFallEnd, std::nan("")));
    EXPECT_FALSE(fallDeepensRest(level, near, kFallEnd, kFall, kBar));
    EXPECT_FALSE(fallDeepensRest(level, near, kFall, level.size() + 1, kBar));
    EXPECT_FALSE(fallDeepensRest(level, {}, kFall, kFallEnd, kBar));
    // A bar longer than the audio reaches no other bar.
    EXPECT_FALSE(fallDeepensRest(level, near, kFall, kFallEnd, 50.0 * kBar));
}
