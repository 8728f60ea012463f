// A break written into a phrase comes back whole a phrase away; a loss of the mix, or a fall a
// phrase away that does not fall the same way, does not.
#include "scan/dropout/dropout_phrase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace quillbarrow::scan;

namespace {

constexpr size_t kBar = 100; // frames a bar
constexpr size_t kBars = 40;
constexpr size_t kFall = 20 * kBar + 37; // the fall looked at …
constexpr size_t kFallEnd = kFall + 33;  // … 330 ms

// Music at -20 dB with a little ripple; falls to about -44 dB over [at, at + 33) for each `at`.
std::vector<float> music(std::initializer_list<size_t> falls) {
    std::vector<float> level(kBars * kBar);
    for (size_t f = 0; f < level.size(); ++f) level[f] = -20.0f - 2.0f * static_cast<float>(f % 3);
    for (const size_t at : falls)
        for (size_t f = at; f < at + 33; ++f) level[f] = -43.0f - static_cast<float>((f - at) % 2);
    return level;
}

} // namespace

TEST(DropoutPhrase, ABreakThatComesBackAPhraseAwayIsTheSongs) {
    struct Case {
        const char* what;
        std::vector<float> level;
        bool repeats;
    };
    // A fall a phrase away that lasts twice as long.
    auto longer = music({kFall});
    for (size_t f = kFall - 8 * kBar; f < kFall - 8 * kBar + 66; ++f) longer[f] = -43.0f;
    // A fall a phrase away that only goes half as deep.
    auto shallow = music({kFall});
    for (size_t f = kFall + 8 * kBar; f < kFallEnd + 8 * kBar; ++f) shallow[f] = -31.0f;
    // A stop at the same place a phrase before, and two phrases after (a frame late), against
    // the mix losing level once, or with a fall a bar away only.
    const Case cases[] = {{"a phrase before", music({kFall - 8 * kBar, kFall}), true},
                          {"two phrases after", music({kFall, kFall + 16 * kBar + 1}), true},
                          {"once", music({kFall}), false},
                          {"a bar before only", music({kFall - kBar, kFall}), false},
                          {"twice as long there", longer, false},
                          {"shallower there", shallow, false}};
    for (const Case& c : cases) {
        const std::vector<float> near(c.level.size(), -21.0f);
        EXPECT_EQ(fallRepeatsAPhraseAway(c.level, near, kFall, kFallEnd, kBar), c.repeats)
            << c.what;
    }
}

TEST(DropoutPhrase, NothingToJudgeIsNoRepeat) {
    const auto level = music({kFall - 8 * kBar, kFall});
    const std::vector<float> near(level.size(), -21.0f);
    EXPECT_FALSE(fallRepeatsAPhraseAway(level, near, kFall, kFallEnd, 0.0));
    EXPECT_FALSE(fallRepeatsAPhraseAway(level, near, kFall, kFallEnd, std::nan("")));
    EXPECT_FALSE(fallRepeatsAPhraseAway(level, near, kFallEnd, kFall, kBar));
    EXPECT_FALSE(fallRepeatsAPhraseAway(level, near, kFall, level.size() + 1, kBar));
    EXPECT_FALSE(fallRepeatsAPhraseAway(level, {}, kFall, kFallEnd, kBar));
    // A phrase longer than the audio reaches no other phrase.
    EXPECT_FALSE(fallRepeatsAPhraseAway(level, near, kFall, kFallEnd, 10.0 * kBar));
}

// A record stops its music the same way, with the same music around it, wherever its arrangement
// calls for it, on the phrase grid or off it; the mix losing signal lands once, and its losses
// of one length land in any music. Frames of 10 ms: a stop found again 8 s to 2 min away, once
// for each place however many frames fit there.
TEST(DropoutPhrase, AStopTheRecordMakesAgainAnywhereNearIsItsOwn) {
    constexpr size_t kApart = 800, kReach = 12000;
    struct Case {
        const char* what;
        std::vector<size_t> others; // where the same fall lies again
        size_t places;
    };
    const Case cases[] = {{"once", {}, 0},
                          {"23.71 s later, off the grid", {kFall + 2371}, 1},
                          {"before and after", {kFall - 1113, kFall + 3052}, 2},
                          {"within the cuts of a cluster", {kFall + 30, kFall + 60}, 0},
                          {"beyond a record's reach", {kFall + kReach + 500}, 0}};
    for (const Case& c : cases) {
        std::vector<float> level(kFall + kReach + 1000);
        for (size_t f = 0; f < level.size(); ++f)
            level[f] = -20.0f - 2.0f * static_cast<float>(f % 3);
        for (const size_t at : c.others)
            for (size_t f = at; f < at + 33; ++f)
                level[f] = -43.0f - static_cast<float>((f - at) % 2);
        for (size_t f = kFall; f < kFallEnd; ++f)
            level[f] = -43.0f - static_cast<float>((f - kFall) % 2);
        const std::vector<float> near(level.size(), -21.0f);
        EXPECT_EQ(fallHeardAgain(level, near, kFall, kFallEnd, kApart, kReach), c.places) << c.what;
    }
    // A fall there only half as deep, or twice as long, or in music 8 dB louder, is another.
    std::vector<float> level(kFall + kReach + 1000, -20.0f);
    for (size_t f = kFall; f < kFallEnd; ++f) level[f] = -43.0f;
    for (size_t f = kFall + 2000; f < kFallEnd + 2000; ++f) level[f] = -31.0f;
    for (size_t f = kFall + 4000; f < kFallEnd + 4033; ++f) level[f] = -43.0f;
    for (size_t f = kFall + 6000; f < kFall + 6400; ++f) level[f] = -12.0f;
    for (size_t f = kFall + 6200; f < kFallEnd + 6200; ++f) level[f] = -43.0f;
    const std::vector<float> near(level.size(), -21.0f);
    EXPECT_EQ(fallHeardAgain(level, near, kFall, kFallEnd, kApart, kReach), 0u);
    // Two mutes to digital zero of one length are the signal lost twice.
    std::vector<float> mutes(kFall + kReach + 1000, -20.0f);
    for (const size_t at : {kFall, kFall + 3000})
        for (size_t f = at; f < at + 33; ++f) mutes[f] = -120.0f;
    EXPECT_EQ(fallHeardAgain(mutes, near, kFall, kFallEnd, kApart, kReach), 0u);
    EXPECT_EQ(fallHeardAgain(level, near, kFallEnd, kFall, kApart, kReach), 0u);
    EXPECT_EQ(fallHeardAgain(level, {}, kFall, kFallEnd, kApart, kReach), 0u);
}
