// A fall that leaves the music of the bars around it going on at one distance is the mix losing
// level; the music's own rests, a bar cut to silence under the others' tail and a part that ends
// are not. A mute inside a quiet stretch is judged on its own when the sound goes on after it.
#include "scan/dropout/dropout_lost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

using namespace quillbarrow::scan;

namespace {

constexpr size_t kBar = 100; // frames a bar
constexpr size_t kBars = 12;
constexpr size_t kFall = 6 * kBar + 35; // the fall looked at, in the seventh bar …
constexpr size_t kFallEnd = kFall + 18; // … for 180 ms, into the bars' rest

// Every bar plays at about -25 dB (a few dB of movement from frame to frame) and rests at
// `restDb` over frames [40, 60); with `everyOther`, only the even bars rest there.
std::vector<float> bars(float restDb, bool everyOther = false) {
    std::vector<float> level(kBars * kBar);
    for (size_t i = 0; i < level.size(); ++i) {
        const size_t f = i % kBar;
        const bool rests = f >= 40 && f < 60 && (!everyOther || (i / kBar) % 2 == 0);
        level[i] = rests ? restDb - static_cast<float>(f % 3) : -25.0f - static_cast<float>(f % 4);
    }
    return level;
}

void lower(std::vector<float>& level, size_t from, size_t to, float db) {
    for (size_t i = from; i < to; ++i) level[i] -= db;
}

} // namespace

TEST(DropoutLost, TheSameMusicFarQuieterIsTheMixLosingLevel) {
    struct Case {
        const char* what;
        std::vector<float> level;
        size_t start, end;
        std::pair<size_t, size_t> lost; // the stretch judged lost
    };
    // 30 dB less over the end of a note and into the bars' quiet rest after it.
    auto lowered = bars(-45.0f);
    lower(lowered, kFall, kFallEnd, 30.0f);
    // The bar's own rest where the bars either side play: a pattern of two bars.
    const auto twoBarRest = bars(-60.0f, true);
    // Cut to digital zero over the rest, a quiet tail dying away after: nothing of the music's
    // shape goes on under it.
    auto cutToZero = bars(-47.0f);
    for (size_t i = 6 * kBar + 40; i < 6 * kBar + 60; ++i)
        cutToZero[i] = i < 6 * kBar + 46 ? -120.0f : -66.0f - static_cast<float>(i - 6 * kBar - 46);
    // The song's next part starts after the fall: the bars after it are quiet throughout.
    auto partEnds = bars(-45.0f);
    lower(partEnds, kFall, kFallEnd, 30.0f);
    for (size_t i = 7 * kBar; i < partEnds.size(); ++i) partEnds[i] = -60.0f;
    auto shallow = bars(-45.0f);
    lower(shallow, kFall, kFallEnd, 8.0f);
    // The loss and the bar's own rest after it in one run: the loss alone is judged lost.
    auto lossThenRest = bars(-45.0f, true);
    lower(lossThenRest, 6 * kBar + 20, 6 * kBar + 40, 30.0f);
    const std::pair<size_t, size_t> none{kFall, kFall};
    const std::pair<size_t, size_t> rest{6 * kBar + 40, 6 * kBar + 40};
    // Down from the end of a note until the music's next hit: the bar lacks that note.
    auto untilHit = bars(-45.0f);
    lower(untilHit, kFall, 6 * kBar + 60, 30.0f);
    const Case cases[] = {
        {"quiet until the next hit", untilHit, kFall, 6 * kBar + 60, none},
        {"same music 30 dB down", lowered, kFall, kFallEnd, {kFall, kFallEnd}},
        {"every other bar rests", twoBarRest, 6 * kBar + 40, 6 * kBar + 60, rest},
        {"cut to zero under a tail", cutToZero, 6 * kBar + 40, 6 * kBar + 60, rest},
        {"the part ends", partEnds, kFall, kFallEnd, none},
        {"8 dB down", shallow, kFall, kFallEnd, none},
        {"loss, then the bar's rest",
         lossThenRest,
         6 * kBar + 20,
         6 * kBar + 60,
         {6 * kBar + 20, 6 * kBar + 40}}};
    for (const Case& c : cases)
        // A bar a few per cent off the grid's still finds the place, give or take a frame.
        for (const double bar : {1.0 * kBar, 1.02 * kBar}) {
            const auto [a, b] = lostUnderBarsMusic(c.level, c.start, c.end, bar);
            EXPECT_NEAR(static_cast<double>(a), static_cast<double>(c.lost.first), 1.0) << c.what;
            EXPECT_NEAR(static_cast<double>(b), static_cast<double>(c.lost.second), 1.0) << c.what;
        }
}

TEST(DropoutLost, NothingToJudgeIsNoLoss) {
    auto level = bars(-45.0f);
    lower(level, kFall, kFallEnd, 30.0f);
    const auto lost = [&](size_t start, size_t end, double bar) {
        const auto [a, b] = lostUnderBarsMusic(level, start, end, bar);
        return b > a;
    };
    EXPECT_FALSE(lost(kFall, kFallEnd, 0.0));
    EXPECT_FALSE(lost(kFall, kFallEnd, std::nan("")));
    EXPECT_FALSE(lost(kFallEnd, kFall, kBar));
    EXPECT_FALSE(lost(kFall, level.size() + 1, kBar));
    EXPECT_FALSE(lost(kFall, kFall + 10, kBar)); // too brief to read the music's shape under it
    EXPECT_FALSE(lostUnderBarsMusic({}, 0, 0, kBar).second > 0);
    // No bar fits either side inside the curve.
    EXPECT_FALSE(lost(kFall, kFallEnd, 20.0 * kBar));
    // A fall at the very start has no music before it to read.
    EXPECT_FALSE(lost(2, 20, kBar));
}

TEST(DropoutLost, AMuteInsideAQuietStretchIsJudgedAlone) {
    // A quiet tail from -40 dB down to -54 dB over frames [30, 60) between loud hits.
    std::vector<float> tail(100, -20.0f);
    for (size_t i = 30; i < 60; ++i) tail[i] = -40.0f - 0.5f * static_cast<float>(i - 30);
    struct Case {
        const char* what;
        std::vector<std::pair<size_t, size_t>> zero; // frames set to digital zero
        std::pair<size_t, size_t> mute;
    };
    const std::pair<size_t, size_t> none{30, 30};
    const Case cases[] = {
        {"mute, the tail goes on", {{40, 46}}, {40, 46}},
        {"the longer of two mutes", {{34, 38}, {44, 50}}, {44, 50}},
        {"zero until the next hit", {{50, 60}}, none},
        {"too short", {{40, 43}}, none},
        {"the whole stretch", {{30, 60}}, none},
        {"no zero", {}, none},
    };
    for (const Case& c : cases) {
        auto level = tail;
        for (const auto& [a, b] : c.zero)
            for (size_t i = a; i < b; ++i) level[i] = -120.0f;
        EXPECT_EQ(muteInside(level, 30, 60, 4), c.mute) << c.what;
    }
    // A stretch at the curve's edge has no sound after it to read.
    auto edge = tail;
    for (size_t i = 95; i < 99; ++i) edge[i] = -120.0f;
    EXPECT_EQ(muteInside(edge, 90, 100, 4), (std::pair<size_t, size_t>{90, 90}));
    EXPECT_EQ(muteInside(edge, 90, 500, 4), (std::pair<size_t, size_t>{90, 90}));
}
