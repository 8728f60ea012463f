/*
 * Checks the conversion between sample frames and beat numbers, and how an engine answer becomes a
 * grid. Most tests build grids by hand, so the rounding and range limits can be worked out
 * exactly; the last one sends a generated click track through the real engine and measures how
 * close the beats fall to the clicks. Both directions rest on the same period, sampleRate × 60 /
 * bpm frames, counted from firstBeatFrame.
 */
#include "support/app_test_support.h"
#include "support/host_error.h"

#include "base/beat_grid.h"

#include "bridge/qb_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace morrowdale;
using nlohmann::json;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sets only what the conversions need. `valid` stays false, so the tests also show that converting
// does not depend on it.
BeatGrid grid(double bpm, int64_t sampleRate, int64_t firstBeatFrame) {
    BeatGrid g;
    g.bpm = bpm;
    g.sampleRate = sampleRate;
    g.firstBeatFrame = firstBeatFrame;
    return g;
}

} // namespace

// A frame belongs to its nearest beat: its distance from firstBeatFrame divided by the period,
// then rounded. Frames before the first beat give negative numbers.
TEST(BeatGrid, BeatIndexRoundsHalvesAwayFromZero) {
    struct Case {
        double bpm;
        int64_t rate;
        int64_t frame;
        int64_t expected;
    };
    // 120 BPM at 44100 Hz: a beat is 22050 frames; beat 0 at frame 1000.
    const Case cases[] = {
        {120, 44100, 1000, 0},
        {120, 44100, 12024, 0},   // 0.49995
        {120, 44100, 12025, 1},   // exactly 0.5
        {120, 44100, 23050, 1},   // on beat 1
        {120, 44100, -10024, 0},  // −0.49995
        {120, 44100, -10025, -1}, // exactly −0.5
        {120, 44100, 1000 + 22050 * 1000, 1000},
        {120, 735, 1000 + 367, 1}, // period 367.5: 0.9986
        // No usable tempo: every frame lies on beat 0.
        {0, 44100, 50000, 0},
        {-120, 44100, 50000, 0},
        {kNaN, 44100, 50000, 0},
        {120, 0, 50000, 0},
        {120, -44100, 50000, 0},
        // Absurd inputs stay defined.
        {1e-300, 44100, 50000, 0},
        {1e300, 44100, 50000, std::numeric_limits<int64_t>::max()},
    };
    // In the last two rows the period is finite but extreme. At 1e-300 BPM it is about 2.6e306
    // frames, so the quotient rounds to 0; at 1e300 BPM the quotient is far beyond 64 bits and is
    // held at the maximum.
    for (const Case& c : cases) {
        EXPECT_EQ(grid(c.bpm, c.rate, 1000).beatIndex(c.frame), c.expected)
            << c.bpm << " BPM at " << c.rate << " Hz, frame " << c.frame;
    }
    // Subtracting these in int64_t would overflow, which is undefined. The quotient, about
    // −8.4e14, fits again.
    EXPECT_EQ(grid(120, 44100, std::numeric_limits<int64_t>::max())
                  .beatIndex(std::numeric_limits<int64_t>::min()),
              std::llround(-18446744073709551615.0 / 22050)); // the difference needs 65 bits
}

// The product is rounded, not the period: with 367.5 frames per beat, beat 2 lies 735 frames on,
// not 2 × 368 = 736. Rounding the period first would add up an error with every beat.
TEST(BeatGrid, FrameOfBeatRoundsThePeriodTimesTheBeat) {
    struct Case {
        double bpm;
        int64_t rate;
        int64_t beat;
        int64_t expected;
    };
    const Case cases[] = {
        {120, 44100, 0, 1000},
        {120, 44100, 3, 1000 + 3 * 22050},
        {120, 44100, -2, 1000 - 44100},
        {120, 735, 1, 1000 + 368}, // 367.5 rounds away from zero
        {120, 735, -1, 1000 - 368},
        {120, 735, 2, 1000 + 735},
        {0, 44100, 7, 1000}, // no tempo: every beat lies on the first
        {-5, 44100, 7, 1000},
        {kNaN, 44100, 7, 1000},
        {1e-300, 44100, 1, std::numeric_limits<int64_t>::max()}, // held to the range
        {1e-300, 44100, -1, std::numeric_limits<int64_t>::min() + 1000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(grid(c.bpm, c.rate, 1000).frameOfBeat(c.beat), c.expected)
            << c.bpm << " BPM at " << c.rate << " Hz, beat " << c.beat;
    }
    // 735 × 60 / 120 = 367.5: the period itself stays fractional, and 0.0 stands for no usable
    // tempo.
    EXPECT_EQ(grid(120, 735, 0).periodFrames(), 367.5);
    EXPECT_EQ(grid(kNaN, 735, 0).periodFrames(), 0.0);
    // Frames and beats agree on every beat of a fractional period.
    const BeatGrid g = grid(123.7, 48000, -5000);
    // The period is about 23282.13 frames. Rounding a beat to a whole frame moves it by half a
    // frame at most, far less than half a period, so the way back finds the same beat.
    for (int64_t n = -50; n <= 50; ++n) EXPECT_EQ(g.beatIndex(g.frameOfBeat(n)), n) << n;
}

TEST(BeatGrid, FromEngineAnswerKeepsTheRequest) {
    const FrameRange range{441000, 1323000};
    // Range, rate and revision come from the caller, the rest from the answer. The first beat is
    // taken as it is, not offset by the range's start, and the final 125.0 has no place in the
    // expected grid.
    const BeatGrid full = toBeatGrid({126.0, 441500, 3, 0.62, true, 125.0}, range, 44100, 17);
    BeatGrid expected;
    expected.bpm = 126.0;
    expected.firstBeatFrame = 441500;
    expected.downbeat = 3;
    expected.strength = 0.62;
    expected.valid = true;
    expected.range = range;
    expected.sampleRate = 44100;
    expected.revision = 17;
    EXPECT_EQ(full, expected);

    // An invalid grid keeps its values; a strength that is not finite reads as 0.
    const BeatGrid noValid = toBeatGrid({.bpm = 126.0, .strength = kNaN}, range, 48000, 2);
    EXPECT_FALSE(noValid.valid);
    EXPECT_EQ(noValid.bpm, 126.0);
    EXPECT_EQ(noValid.firstBeatFrame, 0);
    EXPECT_EQ(noValid.downbeat, 0);
    // A NaN kept here would make the grid unequal even to itself.
    EXPECT_EQ(noValid.strength, 0.0);
    EXPECT_EQ(noValid.sampleRate, 48000);
    EXPECT_EQ(noValid.revision, 2);
}

TEST(BeatGrid, EqualityCoversEveryFieldAndTheClipGrid) {
    const BeatGrid base = grid(120, 44100, 1000);
    // Edits a fresh copy, so each check below differs from the base in a single field.
    auto changed = [&](auto edit) {
        BeatGrid g = base;
        edit(g);
        return g;
    };
    EXPECT_EQ(base, grid(120, 44100, 1000));
    EXPECT_NE(base, changed([](BeatGrid& g) { g.downbeat = 1; }));
    EXPECT_NE(base, changed([](BeatGrid& g) { g.range.end = 1; }));
    EXPECT_NE(base, changed([](BeatGrid& g) { g.revision = 1; }));
    EXPECT_NE(base, changed([](BeatGrid& g) { g.valid = true; }));

    const TransitionBeats none{120, 121, 122, 123, std::nullopt};
    TransitionBeats withGrid = none;
    withGrid.clipGrid = base;
    EXPECT_EQ(none, (TransitionBeats{120, 121, 122, 123, std::nullopt}));
    EXPECT_NE(none, withGrid);
    TransitionBeats otherGrid = withGrid;
    // The copy owns its clip grid, so this leaves withGrid as it was.
    otherGrid.clipGrid->strength = 0.5;
    EXPECT_NE(withGrid, otherGrid);
    EXPECT_EQ(withGrid, TransitionBeats(withGrid));
}

// The engine's answer for a click track at a known tempo reads as a grid whose beats fall on the
// clicks.
TEST(BeatGrid, ReadsTheEnginesGridOfAClickTrack) {
    constexpr uint32_t kRate = 44100;
    constexpr int64_t kOffset = 5000;
    const std::string path = apptest::writeTestWav(
        "clicks120.wav", testaudio::clicks(120, kRate, kRate * 20, 2, kOffset));
    QBHost host;
    ASSERT_TRUE(host.openURL(path));
    QBError error;
    const auto answer = keepError(host.beatGridFrom(0, kRate * 20, 120, -1, -1), error);
    ASSERT_TRUE(answer) << error.message;

    const BeatGrid g = toBeatGrid(*answer, {0, kRate * 20}, kRate, 5);
    EXPECT_TRUE(g.valid);
    EXPECT_NEAR(g.bpm, 120.0, 0.5);
    EXPECT_EQ(g.revision, 5);
    // Twenty seconds hold clicks 0 to 39; the two at either end are left out.
    for (int64_t click = 2; click < 38; ++click) {
        const int64_t frame = kOffset + click * 22050;
        const int64_t beat = g.beatIndex(frame);
        // The engine may number its beats from any click, so the nearest beat's position is
        // compared, not its number. 441 frames are 10 ms. This is stricter than the tempo check:
        // at 120.5 BPM each beat is about 91 frames short, and the drift passes 441 within five
        // beats.
        EXPECT_NEAR(double(g.frameOfBeat(beat)), double(frame), 441.0) << "click " << click;
        // One click further must be exactly one beat further, which a grid at half or double tempo
        // would fail.
        EXPECT_EQ(g.beatIndex(frame + 22050), beat + 1);
    }
}
