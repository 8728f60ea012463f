#include "bridge/qb_host.h"
#include "model/metrics.h"
#include "model/peak_cache.h"
#include "support/host_error.h"
#include "support/loud_master.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

using namespace quillbarrow;

TEST(QBHostMeasure, EveryMethodNeedsAudio) {
    QBHost host;
    QBError error;
    EXPECT_FALSE(keepError(host.baselineMetrics(), error));
    EXPECT_EQ(error.code, 8);
    EXPECT_EQ(error.message, "no audio loaded");
    error = {};
    EXPECT_FALSE(keepError(host.measure(), error));
    EXPECT_EQ(error.message, "no audio loaded");
    // The audio test comes before the bucket test.
    error = {};
    EXPECT_FALSE(keepError(host.waveformPeaks(0), error));
    EXPECT_EQ(error.message, "no audio loaded");
    error = {};
    EXPECT_FALSE(keepError(host.waveformPeaksFrom(0, 100, 10), error));
    EXPECT_EQ(error.message, "no audio loaded");
    error = {};
    EXPECT_FALSE(keepError(host.waveformBandPeaksFrom(0, 100, 10), error));
    EXPECT_EQ(error.code, 8);
    EXPECT_EQ(error.message, "no audio loaded");
    EXPECT_FALSE(host.waveformPeaks(10)); // no place for the error: still refused
}

using testaudio::makeGraph;

namespace {

std::vector<float> floatsOf(const QBData& block) {
    std::vector<float> out(block.size() / sizeof(float));
    std::memcpy(out.data(), block.data(), block.size());
    return out;
}

// A host holding ten seconds of a tone over noise, written as a float WAV and opened; `audio`
// is the same signal in a model of its own to compare with.
class LoadedHost : public ::testing::Test {
  protected:
    static constexpr uint32_t kRate = 44100;
    static constexpr int64_t kFrames = kRate * 10;

    void SetUp() override {
        PlanarChannels ch = testaudio::noise(0.2, kFrames, 2, 11);
        const auto tone = testaudio::sine(220, 0.5, kRate, kFrames);
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < ch[c].size(); ++i)
                ch[c][i] += tone[c][i] * (0.2f + 0.8f * float(i) / kFrames); // a swell
        testaudio::writeWav(dir.file("mix.wav"), ch, kRate);
        audio.sampleRate = kRate;
        audio.channels = std::move(ch);
        ASSERT_TRUE(host.openURL(dir.file("mix.wav")));
    }

    // The peak block the host should give for this model: from a fresh cache when it can
    // answer, else computed directly.
    static std::vector<float> expectedPeaks(const AudioGraph& g, uint64_t from, uint64_t to,
                                            uint32_t buckets) {
        waveform::PeakCache cache;
        cache.rebuild(g);
        auto peaks = cache.query(from, to, buckets);
        if (peaks.empty()) peaks = waveform::computeRange(g, from, to, buckets);
        std::vector<float> out;
        for (const auto& b : peaks) {
            out.push_back(b.min);
            out.push_back(b.max);
        }
        return out;
    }

    testaudio::TempDir dir;
    QBHost host;
    AudioGraph audio;
};

} // namespace

TEST_F(LoadedHost, MetricsCarryEveryFieldOfTheEngineReading) {
    const auto m = host.baselineMetrics();
    ASSERT_TRUE(m);
    const auto want = metrics::compute(audio);
    EXPECT_EQ(m->lufsIntegrated, want.lufsIntegrated);
    EXPECT_EQ(m->peakDbfs, want.peakDbfs);
    EXPECT_EQ(m->rmsDbfs, want.rmsDbfs);
    EXPECT_EQ(m->crestFactor, want.crestFactor);
    EXPECT_EQ(m->stereoCorrelation, want.stereoCorrelation);
    EXPECT_EQ(m->clippingCount, want.clippingCount);
    const auto& b = *m;
    EXPECT_EQ(b.subDbfs, want.subDbfs);
    EXPECT_EQ(b.bassDbfs, want.bassDbfs);
    EXPECT_EQ(b.lowMidDbfs, want.lowMidDbfs);
    EXPECT_EQ(b.midDbfs, want.midDbfs);
    EXPECT_EQ(b.highMidDbfs, want.highMidDbfs);
    EXPECT_EQ(b.highDbfs, want.highDbfs);
    EXPECT_GT(b.bassDbfs, b.highDbfs); // the 220 Hz tone
    const auto again = host.measure();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->rmsDbfs, m->rmsDbfs);
}

TEST_F(LoadedHost, PeakArgumentsAreCheckedInOrder) {
    struct Case {
        int64_t from, to, buckets;
        const char* error; // nullptr: accepted
    } cases[] = {
        {0, 0, 0, "bucketCount out of range"},
        {0, 0, 1000001, "bucketCount out of range"},
        {kFrames, kFrames, 0, "bucketCount out of range"}, // buckets before the range
        {0, 0, 1, nullptr},
        {0, 0, 1000000, nullptr},
        {-5, 100, 10, nullptr},
        {0, -1, 10, nullptr},
        {0, 1000000000000, 10, nullptr},
        {kFrames, 0, 10, "empty range"},
        {500, 400, 10, "empty range"},
        {kFrames - 1, 0, 3, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << "…" << c.to << " in " << c.buckets);
        for (bool bands : {false, true}) {
            QBError error;
            const auto block =
                bands ? keepError(host.waveformBandPeaksFrom(c.from, c.to, c.buckets), error)
                      : keepError(host.waveformPeaksFrom(c.from, c.to, c.buckets), error);
            if (c.error) {
                EXPECT_FALSE(block);
                EXPECT_EQ(error.code, 8);
                EXPECT_EQ(error.message, c.error);
            } else {
                ASSERT_TRUE(block);
                EXPECT_EQ(block->size(), size_t(c.buckets) * (bands ? 20 : 8));
            }
        }
    }
    // Negative starts count as 0, and any end at or past the audio's end (or ≤ 0) is the end.
    EXPECT_EQ(host.waveformPeaksFrom(-5, -1, 10).value(),
              host.waveformPeaksFrom(0, kFrames, 10).value());
    EXPECT_EQ(host.waveformPeaksFrom(0, 1000000000000, 10).value(), host.waveformPeaks(10).value());
}

// Fewer than 256 frames per bucket are read from the audio, more come from the cache.
TEST_F(LoadedHost, PeaksComeFromTheCacheOrTheAudio) {
    struct Case {
        int64_t from, to;
        uint32_t buckets;
    } cases[] = {{0, kFrames, 2000}, {0, kFrames, 5000}, {1000, 90000, 100}, {12345, 23456, 700}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << "…" << c.to << " in " << c.buckets);
        const auto block = host.waveformPeaksFrom(c.from, c.to, c.buckets);
        ASSERT_TRUE(block);
        EXPECT_EQ(floatsOf(*block), expectedPeaks(audio, c.from, c.to, c.buckets));
    }
    // The direct reading is exact: 10 frames per bucket match the audio's own extremes.
    const auto fine = floatsOf(*host.waveformPeaksFrom(1000, 2000, 100));
    const auto direct = waveform::computeRange(audio, 1000, 2000, 100);
    for (size_t i = 0; i < direct.size(); ++i) {
        EXPECT_EQ(fine[2 * i], direct[i].min);
        EXPECT_EQ(fine[2 * i + 1], direct[i].max);
    }
}

TEST_F(LoadedHost, BandPeaksCarrySquareRootsOfTheLevels) {
    for (uint32_t buckets : {50u, 4000u}) { // from the cache, then computed directly
        SCOPED_TRACE(buckets);
        const auto values = floatsOf(*host.waveformBandPeaksFrom(0, 0, buckets));
        waveform::PeakCache cache;
        cache.rebuild(audio);
        auto want = cache.query(0, kFrames, buckets);
        if (want.empty()) want = waveform::computeRangeWithBands(audio, 0, kFrames, buckets);
        ASSERT_EQ(values.size(), 5 * want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(values[5 * i], want[i].min);
            EXPECT_EQ(values[5 * i + 1], want[i].max);
            EXPECT_EQ(values[5 * i + 2], std::sqrt(want[i].low));
            EXPECT_EQ(values[5 * i + 3], std::sqrt(want[i].mid));
            EXPECT_EQ(values[5 * i + 4], std::sqrt(want[i].high));
        }
    }
}

// Every change of the audio is followed by a rebuilt cache: the peaks describe the new audio.
TEST_F(LoadedHost, PeaksFollowCutPasteAndRollback) {
    const auto original = host.waveformPeaks(1000);
    ASSERT_TRUE(original);
    const int64_t checkpoint = host.takeCheckpoint().value();

    ASSERT_TRUE(host.cutFramesFrom(0, kFrames / 2));
    ASSERT_TRUE(audio.cutRange(0, kFrames / 2));
    EXPECT_EQ(floatsOf(*host.waveformPeaks(1000)), expectedPeaks(audio, 0, kFrames / 2, 1000));
    QBError error;
    EXPECT_FALSE(keepError(host.waveformPeaksFrom(kFrames / 2, kFrames, 10), error));
    EXPECT_EQ(error.message, "empty range");

    const auto clip = host.copyFramesFrom(0, 44100);
    ASSERT_TRUE(clip);
    ASSERT_TRUE(host.pasteFramesAt(0, &*clip));
    ASSERT_TRUE(audio.pasteAt(0, audio.copyRange(0, 44100)));
    EXPECT_EQ(floatsOf(*host.waveformPeaks(1000)),
              expectedPeaks(audio, 0, audio.frameCount(), 1000));
    EXPECT_EQ(floatsOf(*host.waveformBandPeaksFrom(0, 0, 300)).size(), 1500u);

    ASSERT_TRUE(host.rollbackTo(checkpoint));
    EXPECT_EQ(host.waveformPeaks(1000).value(), *original);
}

TEST_F(LoadedHost, NotANumberBandLevelsReadAsZero) {
    audio.channels[0][5000] = std::nanf("");
    testaudio::writeWav(dir.file("nan.wav"), audio.channels, kRate);
    ASSERT_TRUE(host.openURL(dir.file("nan.wav")));
    std::vector<float> left(kFrames);
    ASSERT_TRUE(host.copyPCMChannel(0, left.data(), kFrames));
    EXPECT_EQ(left[5000], 0.0f); // decoding silenced it before any filter could carry it on
    const auto values = floatsOf(*host.waveformBandPeaksFrom(0, 20000, 20));
    for (float v : values) EXPECT_FALSE(std::isnan(v));
}

// A finished file is read back as it decodes, as libebur128 reads it, without touching the loaded
// audio; a file that does not decode is an error.
TEST(QBHostMeasure, MeasuresAnotherFileAsLibebur128ReadsIt) {
    testaudio::TempDir dir;
    const std::string path = dir.file("master.wav");
    const PlanarChannels music = testaudio::loudMusic(5.0, 44100);
    testaudio::writeWav(path, music, 44100, testaudio::WavFormat::Float);
    QBHost host;
    QBError error;
    const auto reading = keepError(host.measureFileAtURL(path), error);
    ASSERT_TRUE(reading) << error.message;
    const auto expected = testaudio::ebur128Read(music, 44100);
    EXPECT_NEAR(reading->lufsIntegrated, expected.lufs, 0.01);
    EXPECT_NEAR(reading->truePeakDbtp, expected.truePeakDb, 0.01);
    EXPECT_FALSE(host.totalFrames());

    const std::string bad = dir.file("bad.wav");
    std::FILE* f = std::fopen(bad.c_str(), "wb");
    std::fputs("not audio", f);
    std::fclose(f);
    error = {};
    EXPECT_FALSE(keepError(host.measureFileAtURL(bad), error));
    EXPECT_EQ(error.code, kQBDecodeFailed);
}

// An opened WAV of loud music, several of the metrics' tasks long, reads as libebur128 reads the
// same samples: its loudness, and its true peak where the loudest over lies far from the first
// task, between two samples of the second channel.
TEST(QBHostMeasure, AnOpenedWavReadsAsLibebur128ReadsItsSamples) {
    constexpr uint32_t kRate = 44100;
    std::vector<std::vector<float>> music = testaudio::loudMusic(20.0, kRate);
    const size_t over = (size_t{1} << 19) + 300001;
    music[1][over] = 0.99f;
    music[1][over + 1] = -0.99f;
    testaudio::TempDir dir;
    testaudio::writeWav(dir.file("loud.wav"), music, kRate);
    QBHost host;
    ASSERT_TRUE(host.openURL(dir.file("loud.wav")));
    const auto m = host.baselineMetrics();
    ASSERT_TRUE(m);
    const testaudio::Ebur128Reading want = testaudio::ebur128Read(music, kRate);
    EXPECT_NEAR(m->lufsIntegrated, want.lufs, 1e-6);
    EXPECT_NEAR(m->truePeakDbtp, want.truePeakDb, 1e-4);
    EXPECT_GT(m->truePeakDbtp, 20.0 * std::log10(0.99)); // the over between its samples
}
