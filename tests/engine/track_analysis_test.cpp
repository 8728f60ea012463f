/*
 * Checks waveform peaks, phrase starts and whole-track analysis at two levels: first on sample
 * buffers handed straight to the analysis functions, then on files read back through the host. The
 * file tests write synthetic audio of known level, tempo or length, pass its path or file URL to
 * the host and compare the result with what the signal dictates. A failed call gives an empty
 * result, and its code and message are then read from the QBError that keepError filled.
 */
#include "analysis/track_analysis.h"
#include "bridge/qb_host.h"
#include "support/dance_pattern.h"
#include "support/host_error.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

using namespace quillbarrow;
using namespace testaudio;

namespace {

// GoogleTest builds a new fixture for each test, so no files or host state pass from one test to
// the next.
class OtherFiles : public ::testing::Test {
  protected:
    std::string write(const std::string& name, const PlanarChannels& ch, uint32_t rate) {
        const std::string path = dir.file(name);
        writeWav(path, ch, rate);
        return path;
    }
    // Declared before the host so that it is destroyed after it.
    TempDir dir;
    QBHost host;
};

} // namespace

TEST(RecordingPeaks, BucketsCoverEveryChannel) {
    // Left only above zero, right only below: every bucket spans both.
    PlanarChannels ch{std::vector<float>(1000, 0.5f), std::vector<float>(1000, -0.25f)};
    // 1000 frames in 10 buckets make 100 each, so the last frame belongs to bucket 9 alone and
    // shows that the final bucket reaches the end.
    ch[0][999] = 0.9f;
    auto peaks = recordingPeaks(ch, 10);
    // Each bucket gives two values, the lowest and then the highest over all channels.
    ASSERT_EQ(peaks.size(), 20u);
    for (size_t u = 0; u < 10; ++u) {
        EXPECT_EQ(peaks[2 * u], -0.25f);
        EXPECT_EQ(peaks[2 * u + 1], u == 9 ? 0.9f : 0.5f);
    }
    // Lowest and highest start at 0: a positive signal still reads 0 as its lowest.
    peaks = recordingPeaks({std::vector<float>(100, 0.3f)}, 4);
    EXPECT_EQ(peaks, (std::vector<float>{0.0f, 0.3f, 0.0f, 0.3f, 0.0f, 0.3f, 0.0f, 0.3f}));

    // Zero buckets selects the default of 800, hence 1600 values. More buckets than frames are cut
    // to one per frame: 5000 asked of 2000 frames gives 2000 pairs.
    EXPECT_EQ(recordingPeaks({std::vector<float>(44100 * 10, 0.1f)}, 0).size(), 1600u);
    EXPECT_EQ(recordingPeaks({std::vector<float>(2000, 0.1f)}, 5000).size(), 4000u);
}

TEST(PhraseStarts, RepeatEverySixteenBeatsFromTheFirstPhrase) {
    // 125 BPM, phrase downbeat on the first kick at 0.5 s: starts every 7.68 s.
    DancePattern p;
    p.bpm = 125;
    p.firstBeat = 0.5;
    p.phraseBeat = 0;
    p.rate = kAnalysisRate;
    p.channels = 1;
    p.seconds = 100;
    const auto mono = dancePattern(p)[0];
    const auto starts = phraseStarts(mono, 100.0, 125.0);
    ASSERT_EQ(starts.size(), 13u); // 0.5 + 12 × 7.68 = 92.66 < 100
    // The tolerance widens by 0.5 ms per phrase, to 16 ms at the thirteenth, because a small tempo
    // error adds up along the track.
    for (size_t k = 0; k < starts.size(); ++k)
        EXPECT_NEAR(starts[k], 0.5 + 7.68 * k, 0.010 + 0.0005 * k) << k;

    // A phrase starting later in the first minute is stepped back to the earliest one.
    p.phraseBeat = 20;
    // Beat 20 lies at 0.5 + 20 × 0.48 = 10.1 s; one phrase of 7.68 s earlier is 2.42 s, which is
    // beat 4.
    const auto later = phraseStarts(dancePattern(p)[0], 100.0, 125.0);
    ASSERT_FALSE(later.empty());
    EXPECT_NEAR(later.front(), 0.5 + 4 * 0.48, 0.010);

    // 8 s or less, or no tempo: no phrases.
    EXPECT_TRUE(phraseStarts(mono, 8.0, 125.0).empty());
    EXPECT_TRUE(phraseStarts(mono, 100.0, 0.0).empty());
    EXPECT_TRUE(phraseStarts(mono, NAN, 125.0).empty());
    EXPECT_TRUE(phraseStarts(mono, INFINITY, 125.0).empty());
    EXPECT_EQ(phraseStarts(mono, 1e300, 125.0).size(), 14u); // up to the end of the buffer
    // A valid tempo and length are not enough: a silent buffer has no phrases either.
    EXPECT_TRUE(phraseStarts(std::vector<float>(100 * kAnalysisRate, 0.0f), 100.0, 125.0).empty());
}

TEST_F(OtherFiles, RecordingPeaksOfAFile) {
    const auto url = "file://" + write("rec.wav", sine(440.0, 0.5, 44100, 44100 * 10, 2), 44100);
    QBError error;
    const auto result = keepError(host.recordingPeaksAtURL(url, 0), error);
    ASSERT_TRUE(result) << error.message;
    EXPECT_EQ(result->peaks.size(), 1600u);
    // A bucket spans 10 s ÷ 800 = 12.5 ms, or 5.5 cycles of 440 Hz, so even the first one meets
    // both extremes of the tone.
    EXPECT_NEAR(result->peaks[1], 0.5, 1e-3);
    EXPECT_NEAR(result->peaks[0], -0.5, 1e-3);
    EXPECT_DOUBLE_EQ(result->durationSeconds, 10.0);
    EXPECT_EQ(result->sampleRate, 44100u);
    EXPECT_EQ(result->channels, 2u);
    EXPECT_EQ(host.totalFrames(), 0); // the host's own audio is untouched

    // A plain path is accepted as well as a file URL.
    const auto shortFile = write("short.wav", noise(0.5, 2000, 1), 44100);
    EXPECT_EQ(host.recordingPeaksAtURL(shortFile, 5000)->peaks.size(), 4000u);
}

TEST_F(OtherFiles, RecordingPeaksFailures) {
    const std::string junk = dir.file("junk.wav");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // host opens it.
    std::ofstream(junk) << "not audio at all";
    struct Case {
        std::string url;
        uint64_t buckets;
        int code;
    };
    // Bucket counts above 1,000,000 are refused as an argument error, not cut to the frame count
    // as 5000 was; the limit itself still passes below.
    const Case cases[] = {
        {junk, 0, kQBDecodeFailed},
        {dir.file("missing.wav"), 0, kQBDecodeFailed},
        {"https://example.invalid/a.wav", 0, kQBInvalidArgument},
        {write("ok.wav", noise(0.1, 4410, 1), 44100), 1'000'001, kQBInvalidArgument},
        {write("ok2.wav", noise(0.1, 4410, 1), 44100), UINT64_MAX, kQBInvalidArgument},
    };
    for (const auto& c : cases) {
        QBError error;
        EXPECT_FALSE(keepError(host.recordingPeaksAtURL(c.url, c.buckets), error)) << c.url;
        EXPECT_EQ(error.code, c.code) << c.url;
        EXPECT_FALSE(error.message.empty()) << c.url;
    }
    EXPECT_TRUE(host.recordingPeaksAtURL(write("max.wav", noise(0.1, 4410, 1), 44100), 1'000'000));

    // A file that decodes to no samples at all.
    QBError error;
    const auto empty = write("empty.wav", PlanarChannels{{}}, 44100);
    // Audio without samples fails with the same code as a file that cannot be decoded.
    EXPECT_FALSE(keepError(host.recordingPeaksAtURL(empty, 0), error));
    EXPECT_EQ(error.code, kQBDecodeFailed);
}

TEST_F(OtherFiles, AnalysesATrack) {
    DancePattern p;
    p.bpm = 125;
    p.firstBeat = 0.5;
    p.phraseBeat = 0;
    p.rate = 22050;
    p.channels = 1;
    p.seconds = 70;
    const auto url = "file://" + write("track.wav", dancePattern(p), 22050);
    QBError error;
    const auto r = keepError(host.analyzeTrackAtURL(url), error);
    ASSERT_TRUE(r) << error.message;
    EXPECT_NEAR(r->bpm, 125.0, 0.5);
    EXPECT_DOUBLE_EQ(r->durationSeconds, 70.0);
    EXPECT_EQ(r->sampleRate, 22050u);
    EXPECT_EQ(r->channels, 1u);
    // The root is 0 to 11, or −1 when no key is found; which key the pattern gives is left open.
    EXPECT_GE(r->keyRoot, -1);
    EXPECT_LE(r->keyRoot, 11);
    static_assert(std::is_same_v<decltype(r->keyMinor), bool>);
    const auto starts = r->phraseStarts;
    ASSERT_EQ(starts.size(), 10u); // 0.5 + 9 × 7.68 = 69.62 < 70
    EXPECT_NEAR(starts.front(), 0.5, 0.010);
    // This checks the spacing apart from the first start: a tempo of 125.05 would shorten the nine
    // phrases by about 28 ms and fail.
    EXPECT_NEAR(starts.back() - starts.front(), 9 * 7.68, 0.02);

    const auto peaks = r->peaks;
    ASSERT_EQ(peaks.size(), 1600u);
    for (size_t u = 0; u < 800; ++u) {
        // Both extremes start from 0, so a lowest value is never above it and a highest never
        // below.
        EXPECT_LE(peaks[2 * u], 0.0f);
        EXPECT_GE(peaks[2 * u + 1], 0.0f);
    }
    EXPECT_GT(*std::max_element(peaks.begin(), peaks.end()), 0.3f);
    const auto bands = r->bandPeaks;
    // Five values per bucket at 200 buckets a second: 70 s gives 14,000 buckets and 70,000 values.
    ASSERT_EQ(bands.size(), 5u * 70 * 200);
    // Only the last three of each five values are held to be non-negative here.
    for (size_t u = 0; u < bands.size() / 5; ++u)
        for (int b = 2; b < 5; ++b) ASSERT_GE(bands[5 * u + b], 0.0f);
}

TEST_F(OtherFiles, QuietShortAndBrokenTracks) {
    // Silence: no tempo, no key, no phrases, zero peaks.
    const auto quiet = host.analyzeTrackAtURL(write("quiet.wav", silence(10 * 22050, 2), 22050));
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet->bpm, 0.0);
    EXPECT_EQ(quiet->keyRoot, -1);
    EXPECT_TRUE(quiet->phraseStarts.empty());
    for (float v : quiet->peaks) ASSERT_EQ(v, 0.0f);

    // 6 s with a clear beat: too short for phrases. 2 s: the least band buckets.
    DancePattern p;
    p.seconds = 6;
    const auto six = host.analyzeTrackAtURL(write("six.wav", dancePattern(p), 44100));
    ASSERT_TRUE(six);
    EXPECT_GT(six->bpm, 0.0);
    EXPECT_TRUE(six->phraseStarts.empty());
    p.seconds = 2;
    const auto two = host.analyzeTrackAtURL(write("two.wav", dancePattern(p), 44100));
    ASSERT_TRUE(two);
    // At 200 buckets a second, 2 s would give just 400; the minimum of 800 applies, each bucket
    // taking 5 floats or 20 bytes.
    EXPECT_EQ(two->bandPeaks.size() * sizeof(float), 800u * 20);
    EXPECT_EQ(two->peaks.size() * sizeof(float), 6400u);

    const std::string junk = dir.file("junk.mp3");
    std::ofstream(junk) << "garbage";
    QBError error;
    EXPECT_FALSE(keepError(host.analyzeTrackAtURL(junk), error));
    EXPECT_EQ(error.code, kQBDecodeFailed);
    EXPECT_FALSE(error.message.empty());
}
