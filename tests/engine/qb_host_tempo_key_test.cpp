/*
 * Checks the host's tempo and key detection against generated music whose tempo and key are known
 * in advance. The fixture writes that music to a file and opens it, so each fixture test starts
 * from a freshly loaded host; one further test uses a host with nothing loaded. Whole-audio
 * readings, windowed readings and reads from several threads are compared with the known values or
 * with each other.
 */
#include "bridge/qb_host.h"
#include "support/host_fixture.h"
#include "support/music_signals.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

using namespace quillbarrow;

namespace {

constexpr uint32_t kRate = 44100;

// 65 s of a 124.5 BPM dance pattern over an A minor cadence, as a stereo file, opened.
class TempoKeyTest : public ::testing::Test {
  protected:
    // Both generators get the same rate and length because the loop indexes chords by the size of
    // music. The sum goes out as two identical channels.
    void SetUp() override {
        auto music = testaudio::fourOnTheFloor(124.5, kRate, 65.0);
        const auto chords = testaudio::chordProgression(9, true, kRate, 65.0);
        for (size_t i = 0; i < music.size(); ++i) music[i] = 0.6f * music[i] + chords[i];
        testaudio::openInHost(host, dir, {music, music}, kRate);
    }

    // Declared before host, so it is destroyed after it and the directory outlasts the host that
    // opened a file in it.
    testaudio::TempDir dir;
    QBHost host;
};

} // namespace

TEST(TempoKeyWithoutAudio, ReportsNothingAndWritesTheDefaults) {
    QBHost host;
    const QBTempoReading tempo = host.detectBPM();
    EXPECT_EQ(tempo.bpm, 0.0);
    EXPECT_EQ(tempo.confidence, 0.0);
    EXPECT_TRUE(host.detectBPMSegments(30.0).empty());
    EXPECT_TRUE(host.detectKeySegments(30.0).empty());

    const QBKeyReading key = host.detectKey();
    EXPECT_EQ(key.root, -1);
    EXPECT_FALSE(key.minor);
    EXPECT_EQ(key.confidence, 0.0);
}

TEST_F(TempoKeyTest, TempoAndKeyOfTheWholeAudio) {
    const QBTempoReading tempo = host.detectBPM();
    EXPECT_NEAR(tempo.bpm, 124.5, 0.5);
    EXPECT_GT(tempo.confidence, 0.0);
    EXPECT_LE(tempo.confidence, 1.0);
    EXPECT_EQ(host.detectBPM(), tempo);

    const QBKeyReading key = host.detectKey();
    EXPECT_EQ(key.root, 9);
    EXPECT_TRUE(key.minor);
    EXPECT_GT(key.confidence, 0.0);
}

TEST_F(TempoKeyTest, SegmentsCoverWholeWindowsOnly) {
    const auto tempos = host.detectBPMSegments(30.0);
    ASSERT_EQ(tempos.size(), 2u); // the last 5 s are not analysed
    for (double bpm : tempos) EXPECT_NEAR(bpm, 124.5, 0.5);
    // 65 s / 5 s = 13 windows; a window of 1 s taken literally would give 65.
    EXPECT_EQ(host.detectBPMSegments(1.0).size(), 13u); // widened to 5 s

    const auto keys = host.detectKeySegments(30.0);
    ASSERT_EQ(keys.size(), 2u);
    // Each entry is the root followed by 1 for minor, so {9, 1} matches the whole-audio reading.
    for (const auto& k : keys) EXPECT_EQ(k, (std::array<int32_t, 2>{9, 1}));
    EXPECT_EQ(host.detectKeySegments(1.0).size(), 6u); // widened to 10 s
    EXPECT_TRUE(host.detectKeySegments(66.0).empty()); // shorter than one window

    // 1e300 is finite, yet that many seconds in frames exceeds int64_t, so a check for finiteness
    // alone would not catch it.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity(), 1e300}) {
        EXPECT_TRUE(host.detectBPMSegments(bad).empty()) << bad;
        EXPECT_TRUE(host.detectKeySegments(bad).empty()) << bad;
    }
    EXPECT_EQ(host.totalFrames(), int64_t{65} * kRate); // the audio is untouched
}

// Reads share the lock: callers on several threads at once get the same answers.
TEST_F(TempoKeyTest, ConcurrentReadsAgree) {
    const double bpm = host.detectBPM().bpm;
    const auto keys = host.detectKeySegments(20.0);
    // Sized before the threads start: each thread writes its own element, so nothing reallocates
    // and no lock is needed here. The results are read after every join.
    std::vector<double> bpms(4);
    std::vector<std::vector<std::array<int32_t, 2>>> keyLists(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            bpms[i] = host.detectBPM().bpm;
            keyLists[i] = host.detectKeySegments(20.0);
        });
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(bpms[i], bpm);
        EXPECT_EQ(keyLists[i], keys);
    }
}
