#include "bridge/qb_host.h"
#include "support/dance_pattern.h"
#include "support/host_error.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <thread>

using namespace quillbarrow;
using namespace testaudio;

namespace {

class BeatGridBridge : public ::testing::Test {
  protected:
    // 20 s of music at 128 BPM (first kick at 0.25 s) and then 6 s of silence.
    void SetUp() override {
        pattern.seconds = 20;
        auto ch = dancePattern(pattern);
        for (auto& c : ch) c.resize(26 * 44100, 0.0f);
        open(ch, 44100);
    }
    void open(const PlanarChannels& ch, uint32_t rate) {
        const std::string path = dir.file("mix.wav");
        writeWav(path, ch, rate);
        ASSERT_TRUE(host.openURL(path));
    }
    std::string failure(int64_t from, int64_t to, double hint, int64_t repair = -1) {
        QBError error;
        EXPECT_FALSE(keepError(host.beatGridFrom(from, to, hint, -1, repair), error));
        EXPECT_EQ(error.code, kQBInvalidArgument);
        EXPECT_EQ(error.domain, "com.quillbarrow.host");
        return error.message;
    }

    TempDir dir;
    QBHost host;
    DancePattern pattern;
};

} // namespace

TEST_F(BeatGridBridge, GridOfTheLoadedAudio) {
    QBError error;
    const auto grid = keepError(host.beatGridFrom(0, 20 * 44100, 128.0, -1, -1), error);
    ASSERT_TRUE(grid) << error.message;
    EXPECT_NEAR(grid->bpm, 128.0, 0.07);
    const int64_t first = grid->firstBeatFrame;
    const double beatFrames = 60.0 / 128.0 * 44100;
    const double off = std::remainder(first - 0.25 * 44100, beatFrames);
    EXPECT_LT(std::abs(off), 441.0); // 10 ms
    EXPECT_TRUE(grid->valid);
    EXPECT_GT(grid->strength, 1.5);
    EXPECT_EQ(grid->hintBPM, 128.0);
    EXPECT_GE(grid->downbeat, 0);
    EXPECT_LT(grid->downbeat, 16);

    // The user's bar mark at the grid's first beat, one beat later, one beat earlier.
    struct Case {
        int64_t beats;
        int downbeat;
    };
    for (const Case c : {Case{16, 0}, Case{17, 1}, Case{15, 15}}) {
        const int64_t mark = first + std::llround(c.beats * beatFrames);
        const auto marked = host.beatGridFrom(0, 20 * 44100, 128.0, mark, -1);
        ASSERT_TRUE(marked);
        EXPECT_EQ(marked->downbeat, c.downbeat) << c.beats;
    }
}

TEST_F(BeatGridBridge, EstimatesTheHintWhenNoneIsGiven) {
    const auto grid = host.beatGridFrom(2 * 44100, 12 * 44100, 0.0, -1, -1);
    ASSERT_TRUE(grid);
    const double hint = grid->hintBPM;
    EXPECT_NEAR(hint, 128.0, 1.0);
    EXPECT_NEAR(grid->bpm, 128.0, 0.07);
    // A negative hint asks for the estimate as well.
    EXPECT_EQ(host.beatGridFrom(2 * 44100, 12 * 44100, -5.0, -1, -1)->hintBPM, hint);
}

TEST_F(BeatGridBridge, RefusesBadRegionsHintsAndRepairs) {
    const std::string tooShort = "Region too short for a beat grid.";
    EXPECT_EQ(failure(0, 4 * 44100 - 4410, 128.0), tooShort);    // 3.9 s
    EXPECT_EQ(failure(25 * 44100, 40 * 44100, 128.0), tooShort); // 1 s left before the end
    EXPECT_EQ(failure(10 * 44100, 5 * 44100, 128.0), tooShort);
    EXPECT_EQ(failure(INT64_MAX, INT64_MIN, 128.0), tooShort);
    EXPECT_EQ(failure(INT64_MIN, INT64_MIN, 128.0), tooShort);

    const std::string badHint = "Invalid tempo hint.";
    for (double hint : {double(NAN), double(INFINITY), -double(INFINITY), 1e9})
        EXPECT_EQ(failure(0, 441000, hint), badHint);

    EXPECT_EQ(failure(0, 441000, 128.0, 1), "No current replacement to analyse.");
    EXPECT_EQ(failure(0, 441000, 128.0, 0), "No current replacement to analyse.");

    // A region that is long enough is measured even where it is silent.
    const auto quiet = host.beatGridFrom(21 * 44100, 25 * 44100, 128.0, -1, -1);
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet->bpm, 0.0);
    EXPECT_FALSE(quiet->valid);
    // A range reaching past both ends is clamped to the audio.
    EXPECT_TRUE(host.beatGridFrom(-500, INT64_MAX, 128.0, -1, -1));
    // Without an error place a failure still returns nothing.
    EXPECT_FALSE(host.beatGridFrom(0, 100, 128.0, -1, -1));
}

// Grid requests are reads: several run at once and each gets the answer it would get alone.
TEST_F(BeatGridBridge, ConcurrentRequestsAgree) {
    const auto alone = host.beatGridFrom(44100, 15 * 44100, 0.0, -1, -1);
    ASSERT_TRUE(alone);
    std::vector<std::optional<QBBeatGrid>> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&] {
            if (auto grid = host.beatGridFrom(44100, 15 * 44100, 0.0, -1, -1)) r = *grid;
        });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, *alone);
}

TEST(BeatGridBridgeWithoutAudio, ReportsNoAudio) {
    QBHost host;
    QBError error;
    EXPECT_FALSE(keepError(host.beatGridFrom(0, 441000, 128.0, -1, -1), error));
    EXPECT_EQ(error.code, kQBInvalidArgument);
    EXPECT_EQ(error.message, "No audio loaded.");
}

// Below the analysis rate no tempo is estimated: the hint reads 0 and the wide search runs.
TEST(BeatGridBridgeLowRate, SearchesWideWithoutEstimate) {
    DancePattern p;
    p.rate = 8000;
    p.seconds = 20;
    TempDir dir;
    writeWav(dir.file("low.wav"), dancePattern(p), 8000);
    QBHost host;
    ASSERT_TRUE(host.openURL(dir.file("low.wav")));
    const auto grid = host.beatGridFrom(0, 20 * 8000, 0.0, -1, -1);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->hintBPM, 0.0);
    EXPECT_NEAR(grid->bpm, 128.0, 0.2);
}
