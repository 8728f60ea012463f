// A silence between two notes of sparse music, which the bar beside it rests as well from the same
// note's end to the same next note, is the song leaving a note out; a silence cut into music that
// never falls silent, or one that does not end on a note, is not.
#include "scan/level/rest_between_notes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace quillbarrow::scan;

namespace {

constexpr size_t kBar = 100; // frames a bar
constexpr size_t kBars = 12;
constexpr float kSilenceDb = -45.0f;
constexpr size_t kLeftOut = 6 * kBar; // the bar that leaves its middle stab out

// Stabs at -40 dB over frames [20, 30), [50, 60) and [80, 90) of every bar, each dying over two
// frames into digital zero; the bar `leftOut` plays no middle stab.
std::vector<float> stabs(size_t leftOut = kLeftOut) {
    std::vector<float> level(kBars * kBar, -120.0f);
    for (size_t b = 0; b < kBars; ++b)
        for (const size_t from : {20u, 50u, 80u}) {
            if (b * kBar == leftOut && from == 50u) continue;
            for (size_t f = from; f < from + 10; ++f) level[b * kBar + f] = -40.0f;
            level[b * kBar + from + 10] = -60.0f;
            level[b * kBar + from + 11] = -90.0f;
        }
    return level;
}

} // namespace

TEST(RestBetweenNotes, ANoteLeftOutOfSparseMusicIsTheSongsRest) {
    // The silence from the first stab's end to the last stab: the bars beside it rest there too,
    // from the same end to the same stab, silent but for their middle stab.
    const size_t start = kLeftOut + 31, end = kLeftOut + 80;
    const auto level = stabs();
    EXPECT_TRUE(restBetweenTheSameNotes(level, start, end, kBar, kSilenceDb));
    // A bar a few per cent off the grid's still finds the place.
    EXPECT_TRUE(restBetweenTheSameNotes(level, start, end, kBar * 1.02, kSilenceDb));
    // With only a bar's worth of audio beside it, too.
    const std::vector<float> two(level.begin() + 5 * kBar, level.begin() + 7 * kBar);
    EXPECT_TRUE(restBetweenTheSameNotes(two, start - 5 * kBar, end - 5 * kBar, kBar, kSilenceDb));
}

TEST(RestBetweenNotes, SilenceTheMusicAroundDoesNotMakeIsNone) {
    struct Case {
        const char* what;
        std::vector<float> level;
        size_t start, end;
    };
    // Music that never falls silent, cut to digital zero for half a bar.
    std::vector<float> dense(kBars * kBar, -25.0f);
    for (size_t f = kLeftOut + 31; f < kLeftOut + 80; ++f) dense[f] = -120.0f;
    // The stabs cut from the middle of the first one: no bar beside ends a note there.
    auto cutMidNote = stabs();
    for (size_t f = kLeftOut + 24; f < kLeftOut + 31; ++f) cutMidNote[f] = -120.0f;
    // The silence ends in a slow fade rather than on a note.
    auto fadesBackIn = stabs();
    for (size_t f = kLeftOut + 80; f < kLeftOut + 90; ++f)
        fadesBackIn[f] = -80.0f + 4.0f * static_cast<float>(f - kLeftOut - 80);
    // Sparse music whose other bars play where this one is silent: quiet, but never silent.
    auto quietBars = stabs();
    for (size_t b = 0; b < kBars; ++b)
        if (b * kBar != kLeftOut)
            for (size_t f = 31; f < 50; ++f) quietBars[b * kBar + f] = -35.0f;
    const Case cases[] = {{"dense music cut", dense, kLeftOut + 31, kLeftOut + 80},
                          {"cut mid-note", cutMidNote, kLeftOut + 24, kLeftOut + 80},
                          {"fades back in", fadesBackIn, kLeftOut + 31, kLeftOut + 84},
                          {"the bars sound there", quietBars, kLeftOut + 31, kLeftOut + 80}};
    for (const Case& c : cases)
        EXPECT_FALSE(restBetweenTheSameNotes(c.level, c.start, c.end, kBar, kSilenceDb)) << c.what;
}

TEST(RestBetweenNotes, NothingToJudgeIsNoRest) {
    const auto level = stabs();
    const size_t start = kLeftOut + 31, end = kLeftOut + 80;
    EXPECT_FALSE(restBetweenTheSameNotes(level, start, end, 0.0, kSilenceDb));
    EXPECT_FALSE(restBetweenTheSameNotes(level, start, end, std::nan(""), kSilenceDb));
    EXPECT_FALSE(restBetweenTheSameNotes(level, end, start, kBar, kSilenceDb));
    EXPECT_FALSE(restBetweenTheSameNotes(level, start, level.size() + 1, kBar, kSilenceDb));
    EXPECT_FALSE(restBetweenTheSameNotes({}, 0, 0, kBar, kSilenceDb));
    // A bar longer than the audio reaches no other bar.
    EXPECT_FALSE(restBetweenTheSameNotes(level, start, end, 50.0 * kBar, kSilenceDb));
}
