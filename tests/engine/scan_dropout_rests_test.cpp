// A fall that only deepens the rest the other bars make at the same place is the music's; one that
// lands inside a quiet stretch the other bars hold all along, or where they play, is not.
#include "scan/dropout/dropout_rests.h"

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

namespace {

// Music at -18 dB whose bars rest at `restDb` under a -19 dB context, the rest entered within a
// frame from frame `restFrom` on (40: where the runs below start) and, when `tailDies`, dying to
// digital zero over its last two frames; the next hit lands on frame `hit`.
std::vector<float> restingBars(float restDb, size_t restFrom, bool tailDies, size_t hit = 60) {
    std::vector<float> level(kBars * kBar, -18.0f);
    for (size_t b = 0; b < kBars; ++b) {
        for (size_t f = restFrom; f < hit; ++f) level[b * kBar + f] = restDb;
        if (tailDies) level[b * kBar + hit - 2] = level[b * kBar + hit - 1] = -120.0f;
    }
    return level;
}

// The seventh bar's frames [from, to) fall to `floorDb` (digital zero for its first `zero`
// frames).
void empty(std::vector<float>& level, size_t from, size_t to, float floorDb, size_t zero = 0) {
    for (size_t f = 6 * kBar + from; f < 6 * kBar + to; ++f)
        level[f] = f < 6 * kBar + from + zero ? -120.0f : floorDb;
}

} // namespace

TEST(DropoutRests, ARestEmptiedUpToTheBarsHitIsTheMusics) {
    struct Case {
        const char* what;
        std::vector<float> level;
        size_t from, to; // the run, in the seventh bar
        bool rest;
    };
    // A tail left out: the bars' rest at -28 dB falls to -50 dB in one bar, up to the hit.
    auto tailLeftOut = restingBars(-28.0f, 40, false);
    empty(tailLeftOut, 40, 60, -50.0f);
    // The bars' quiet began long before the run, but dies to digital zero before the hit as the
    // run does: the notes of one bar ended early.
    auto notesEndedEarly = restingBars(-43.0f, 25, true);
    empty(notesEndedEarly, 44, 60, -75.0f, 9);
    // The mix loses 30 dB inside a quiet stretch that the bars hold from long before and never
    // let die.
    auto insideQuiet = restingBars(-43.0f, 20, false);
    empty(insideQuiet, 40, 60, -73.0f);
    // The run ends before the bars' hit: the level comes back where no bar has one.
    auto endsOffTheHit = restingBars(-28.0f, 40, false);
    empty(endsOffTheHit, 40, 52, -50.0f);
    // Sparse music whose bar lost 14 dB over a rest four frames off the bars' rests: its own
    // hit comes back before theirs.
    auto offTheBarsRest = restingBars(-44.0f, 44, false, 64);
    empty(offTheBarsRest, 40, 60, -58.0f);
    empty(offTheBarsRest, 60, 64, -18.0f);
    // The bars play on there.
    std::vector<float> playing(kBars * kBar, -18.0f);
    empty(playing, 40, 60, -50.0f);
    const Case cases[] = {{"a tail left out", tailLeftOut, 40, 60, true},
                          {"notes ended early", notesEndedEarly, 44, 60, true},
                          {"inside a quiet stretch", insideQuiet, 40, 60, false},
                          {"ends off the bars' hit", endsOffTheHit, 40, 52, false},
                          {"where the bars play", playing, 40, 60, false}};
    for (const Case& c : cases) {
        const std::vector<float> near(c.level.size(), -19.0f);
        const size_t from = 6 * kBar + c.from, to = 6 * kBar + c.to;
        EXPECT_EQ(fallEmptiesRest(c.level, near, from, to, kBar), c.rest) << c.what;
        EXPECT_EQ(fallEmptiesRest(c.level, near, from, to, kBar * 1.02), c.rest) << c.what;
    }
    // Read on the grid's own bar, where the bars' rests lie a frame at most from their place.
    const std::vector<float> near(offTheBarsRest.size(), -19.0f);
    EXPECT_FALSE(fallEmptiesRest(offTheBarsRest, near, 6 * kBar + 40, 6 * kBar + 60, kBar));
}

TEST(DropoutRests, NothingToJudgeEmptiesNoRest) {
    auto level = restingBars(-28.0f, 40, false);
    empty(level, 40, 60, -50.0f);
    const std::vector<float> near(level.size(), -19.0f);
    const size_t from = 6 * kBar + 40, to = 6 * kBar + 60;
    EXPECT_FALSE(fallEmptiesRest(level, near, from, to, 0.0));
    EXPECT_FALSE(fallEmptiesRest(level, near, from, to, std::nan("")));
    EXPECT_FALSE(fallEmptiesRest(level, near, to, from, kBar));
    EXPECT_FALSE(fallEmptiesRest(level, near, from, level.size() + 1, kBar));
    EXPECT_FALSE(fallEmptiesRest(level, {}, from, to, kBar));
    EXPECT_FALSE(fallEmptiesRest(level, near, level.size() - 20, level.size(), kBar));
    EXPECT_FALSE(fallEmptiesRest(level, near, from, to, 50.0 * kBar));
}

namespace {

constexpr size_t kBeat = kBar / 4;

// Every beat rests over its last 10 frames at -35 dB under music at -20 dB; the bar at `fillBar`
// (none when past the end) rests at -60 dB there instead.
std::vector<float> restsBeforeEveryKick(size_t fillBar) {
    std::vector<float> level(kBars * kBar, -20.0f);
    for (size_t beat = 0; beat < kBars * 4; ++beat)
        for (size_t f = beat * kBeat + 15; f < (beat + 1) * kBeat; ++f)
            level[f] = beat / 4 == fillBar ? -60.0f : -35.0f;
    return level;
}

} // namespace

TEST(DropoutRests, AFillRestsDeeperInEveryBeatThanTheBarsAround) {
    // A mute over the last rest of the sixth bar's third beat.
    const size_t start = 5 * kBar + 2 * kBeat + 15, end = start + 10;
    EXPECT_TRUE(beatBesideRestsDeeper(restsBeforeEveryKick(5), start, end, kBeat, kBar));
    // Where every bar rests alike, the beat beside the mute is no fill.
    EXPECT_FALSE(beatBesideRestsDeeper(restsBeforeEveryKick(kBars), start, end, kBeat, kBar));
    // A fill elsewhere says nothing about this bar.
    EXPECT_FALSE(beatBesideRestsDeeper(restsBeforeEveryKick(8), start, end, kBeat, kBar));
    // Nothing to judge by.
    const auto level = restsBeforeEveryKick(5);
    EXPECT_FALSE(beatBesideRestsDeeper(level, start, end, 0.0, kBar));
    EXPECT_FALSE(beatBesideRestsDeeper(level, start, end, kBeat, std::nan("")));
    EXPECT_FALSE(beatBesideRestsDeeper(level, end, start, kBeat, kBar));
    EXPECT_FALSE(beatBesideRestsDeeper(level, start, level.size() + 1, kBeat, kBar));
    EXPECT_FALSE(beatBesideRestsDeeper(level, start, end, kBeat, 50.0 * kBar));
}
