#include "bridge/qb_host.h"
#include "expected_checks.h"
#include "files/decode.h"
#include "files/decode_sndfile.h"
#include "support/host_error.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

using namespace quillbarrow;

namespace {

std::string fileURL(const std::string& path) {
    std::string url = "file://";
    for (char c : path) {
        if (c == ' ')
            url += "%20";
        else
            url += c;
    }
    return url;
}

std::vector<float> channelOf(QBHost& host, int64_t channel) {
    std::vector<float> out(static_cast<size_t>(host.totalFrames()));
    EXPECT_TRUE(host.copyPCMChannel(channel, out.data(), host.totalFrames()));
    return out;
}

class OpenTest : public ::testing::Test {
  protected:
    testaudio::TempDir dir;
    QBHost host;
};

} // namespace

// Every format arrives through the bridge with its own rate, channel count and exact length.
TEST_F(OpenTest, OpensEachFormatWithItsShape) {
    struct Case {
        const char* name;
        testaudio::WavFormat wav;
        const char* convert; // empty: the WAV itself; else a command with %IN% and %OUT%
        int channels;
        uint32_t rate;
        size_t frames;
    };
    using testaudio::WavFormat;
    const Case cases[] = {
        {"pcm16 mono.wav", WavFormat::Pcm16, "", 1, 44100, 12345},
        {"pcm24 stereo.wav", WavFormat::Pcm24, "", 2, 48000, 12346},
        {"pcm32 stereo.wav", WavFormat::Pcm32, "", 2, 96000, 12347},
        {"float 5.1.wav", WavFormat::Float, "", 6, 44100, 12348},
        {"stereo.flac", WavFormat::Pcm16, "flac -s -f %IN% -o %OUT%", 2, 44100, 23456},
        {"stereo.mp3", WavFormat::Pcm16, "lame --quiet %IN% %OUT%", 2, 44100, 23457},
        {"mono.ogg", WavFormat::Pcm16, "ffmpeg -v error -y -i %IN% -c:a libvorbis %OUT%", 1, 32000,
         23458},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const auto source = testaudio::sine(440.0, 0.5, k.rate, k.frames, k.channels);
        std::string path = dir.file(k.name);
        if (*k.convert) {
            const std::string wav = dir.file("source.wav");
            testaudio::writeWav(wav, source, k.rate, k.wav);
            std::string command = k.convert;
            command.replace(command.find("%IN%"), 4, wav);
            command.replace(command.find("%OUT%"), 5, "'" + path + "'");
            ASSERT_EQ(testaudio::run(command), 0) << command;
        } else {
            testaudio::writeWav(path, source, k.rate, k.wav);
        }

        QBError error;
        const auto info = keepError(host.openURL(fileURL(path)), error);
        ASSERT_TRUE(info) << error.message;
        EXPECT_EQ(info->sampleRate, k.rate);
        EXPECT_EQ(info->channels, k.channels);
        EXPECT_DOUBLE_EQ(info->durationSeconds, double(k.frames) / k.rate);
        EXPECT_EQ(host.totalFrames(), int64_t(k.frames));
    }
}

// A WAV's samples reach the bridge unchanged (float bit for bit, 24-bit at its own precision).
TEST_F(OpenTest, WavSamplesArriveUnchanged) {
    auto source = testaudio::noise(0.8, 4000, 2, 5);
    const std::string floatPath = dir.file("noise.wav");
    testaudio::writeWav(floatPath, source, 44100, testaudio::WavFormat::Float);
    ASSERT_TRUE(host.openURL(floatPath));
    EXPECT_EQ(channelOf(host, 0), source[0]);
    EXPECT_EQ(channelOf(host, 1), source[1]);

    // Values on the 24-bit grid survive a 24-bit file exactly.
    for (auto& ch : source)
        for (float& v : ch) v = std::round(v * 8388608.0f) / 8388608.0f;
    const std::string intPath = dir.file("noise24.wav");
    testaudio::writeWav(intPath, source, 44100, testaudio::WavFormat::Pcm24);
    ASSERT_TRUE(host.openURL(intPath));
    const auto left = channelOf(host, 0);
    for (size_t i = 0; i < left.size(); ++i)
        ASSERT_NEAR(left[i], source[0][i], 1.0f / 8388608.0f) << i;
}

// A remote URL is refused before anything is touched; the open audio stays.
TEST_F(OpenTest, NonFileURLKeepsTheOpenAudio) {
    const std::string path = dir.file("a.wav");
    testaudio::writeWav(path, testaudio::sine(440.0, 0.5, 44100, 1000), 44100);
    ASSERT_TRUE(host.openURL(path));
    for (const char* url : {"https://x/y.mp3", "file://otherhost/y.wav", ""}) {
        SCOPED_TRACE(url);
        QBError error;
        EXPECT_FALSE(keepError(host.openURL(url), error));
        EXPECT_EQ(error.code, 8);
        EXPECT_EQ(error.domain, "com.quillbarrow.host");
        EXPECT_EQ(error.message, "URL must be a file URL");
        EXPECT_EQ(host.totalFrames(), 1000);
    }
}

// A file that cannot be decoded fails with code 2 and the decoder's text and leaves the open
// audio as it was, its checkpoints too: they still bring back the audio of before, rate and all.
TEST_F(OpenTest, FailedOpenKeepsTheAudioAndItsCheckpoints) {
    const std::string first = dir.file("first.wav");
    const auto firstAudio = testaudio::sine(440.0, 0.5, 22050, 2000);
    testaudio::writeWav(first, firstAudio, 22050);
    ASSERT_TRUE(host.openURL(first));
    const int64_t id = host.takeCheckpoint().value();
    ASSERT_EQ(id, 1);

    struct Case {
        const char* name;
        const char* bytes;
        std::string message; // exact, or a prefix ending in "…"
    };
    const Case cases[] = {
        {"noextension", "not audio at all, just text",
         "failed to decode audio: the file is not audio in a format that can be opened "
         "(avformat_open_input: Invalid data found when processing input)"},
        {"zero.wav", "", "failed to decode audio: the file is damaged or is not WAV audio (…"},
        {"text.flac", "fLaC but then nothing sensible",
         "failed to decode audio: the file is damaged or is not FLAC audio (…"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string path = dir.file(k.name);
        std::ofstream(path) << k.bytes;
        QBError error;
        EXPECT_FALSE(keepError(host.openURL(fileURL(path)), error));
        EXPECT_EQ(error.code, 2);
        const std::string& m = k.message;
        if (m.size() > 3 && m.compare(m.size() - 3, 3, "…") == 0)
            EXPECT_EQ(error.message.rfind(m.substr(0, m.size() - 3), 0), 0u) << error.message;
        else
            EXPECT_EQ(error.message, m);
        EXPECT_EQ(host.totalFrames(), 2000);
        EXPECT_EQ(channelOf(host, 1), firstAudio[1]);
        EXPECT_TRUE(host.cutFramesFrom(0, 500));
        EXPECT_EQ(host.totalFrames(), 1500);

        ASSERT_TRUE(keepError(host.rollbackTo(id), error)) << error.message;
        EXPECT_EQ(host.totalFrames(), 2000);
        EXPECT_EQ(channelOf(host, 1), firstAudio[1]);
        const auto block = host.copyFramesFrom(0, 10);
        ASSERT_TRUE(block);
        uint32_t rate = 0;
        std::memcpy(&rate, block->data() + 4, 4);
        EXPECT_EQ(rate, 22050u);
    }

    // A successful open starts the checkpoint ids again and forgets the old ones.
    const std::string second = dir.file("second.wav");
    testaudio::writeWav(second, testaudio::sine(440.0, 0.5, 44100, 500), 44100);
    ASSERT_TRUE(host.openURL(second));
    QBError error;
    EXPECT_FALSE(keepError(host.rollbackTo(id), error));
    EXPECT_EQ(error.code, 6);
    EXPECT_EQ(host.takeCheckpoint().value(), 1);
}

// An empty WAV (the fallback opens it) is a successful open of no audio: every later
// operation reports that no audio is loaded.
// A header without frames is no audio: both decoders refuse it with one message, and the open
// fails as any undecodable file does instead of "succeeding" with nothing.
TEST_F(OpenTest, EmptyWavIsRefused) {
    const std::string path = dir.file("empty.WAV");
    testaudio::writeWav(path, testaudio::PlanarChannels(2), 44100, testaudio::WavFormat::Pcm16);
    QBError error;
    EXPECT_FALSE(keepError(host.openURL(path), error));
    EXPECT_EQ(error.code, kQBDecodeFailed);
    EXPECT_EQ(error.message, "failed to decode audio: empty or zero-channel audio");
    for (auto decoder : {decode::loadAudioFileAVF, decode::loadAudioFileSndfile}) {
        decode::DecodedAudio out;
        std::string message;
        EXPECT_FALSE(succeeded(decoder(path, out), &message));
        EXPECT_EQ(message, "empty or zero-channel audio");
    }
}

namespace {

// Ten seconds of music: a kick at 124 BPM over an A minor chord.
PlanarChannels tenSecondsOfMusic() {
    constexpr uint32_t kRate = 44100;
    constexpr size_t kFrames = 10 * kRate;
    auto music = testaudio::clicks(124.0, kRate, kFrames, 2, 0, 0.8);
    for (double freq : {220.0, 261.63, 329.63}) {
        const auto tone = testaudio::sine(freq, 0.12, kRate, kFrames, 2);
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < kFrames; ++i) music[c][i] += tone[c][i];
    }
    return music;
}

struct Readings {
    QBMetrics metrics;
    double bpm = 0.0;
    int32_t root = -1;
    bool minor = false;
    std::vector<std::string> findings;
};

Readings readAll(QBHost& host) {
    Readings r;
    r.metrics = host.baselineMetrics().value_or(QBMetrics{});
    r.bpm = host.detectBPM().bpm;
    const QBKeyReading key = host.detectKey();
    r.root = key.root;
    r.minor = key.minor;
    for (const QBFinding& finding : host.scanMixProblems().value_or(std::vector<QBFinding>{}))
        r.findings.push_back(qbFindingKindName(finding.kind));
    return r;
}

} // namespace

// A few dozen NaN and infinite samples among ten seconds of music once made the file read as
// silence (−70 LUFS, no tempo, no key, one long silence flag): decoding now silences just those
// samples, counts them, and every reading is the music's.
TEST_F(OpenTest, NonFiniteSamplesDoNotHideTheMusic) {
    const auto music = tenSecondsOfMusic();
    auto damaged = music;
    const float kinds[] = {std::nanf(""), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity()};
    for (size_t i = 0; i < 36; ++i) damaged[i % 2][5000 + 12000 * i] = kinds[i % 3];
    testaudio::writeWav(dir.file("clean.wav"), music, 44100, testaudio::WavFormat::Float);
    testaudio::writeWav(dir.file("damaged.wav"), damaged, 44100, testaudio::WavFormat::Float);

    ASSERT_TRUE(host.openURL(dir.file("clean.wav")));
    const Readings clean = readAll(host);
    const auto info = host.openURL(dir.file("damaged.wav"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->replacedSamples, 36);
    const Readings read = readAll(host);

    EXPECT_NEAR(read.metrics.lufsIntegrated, clean.metrics.lufsIntegrated, 0.05);
    EXPECT_GT(read.metrics.lufsIntegrated, -30.0);
    EXPECT_EQ(read.metrics.peakDbfs, clean.metrics.peakDbfs);
    EXPECT_NEAR(read.metrics.rmsDbfs, clean.metrics.rmsDbfs, 0.05);
    EXPECT_NEAR(read.bpm, clean.bpm, 0.1);
    EXPECT_GT(read.bpm, 0.0);
    EXPECT_EQ(read.root, clean.root);
    EXPECT_EQ(read.minor, clean.minor);
    EXPECT_EQ(read.findings, clean.findings);
    EXPECT_EQ(std::count(read.findings.begin(), read.findings.end(), "silence"), 0);
}

// "%00" would end the path where the system reads it ("clean.wav%00.txt" opened clean.wav): a
// URL or path holding a NUL byte names no file, and the open audio stays.
TEST_F(OpenTest, NulInTheURLIsRefused) {
    const std::string clean = dir.file("clean.wav");
    testaudio::writeWav(clean, testaudio::sine(440.0, 0.5, 44100, 1000), 44100);
    ASSERT_TRUE(host.openURL(clean));
    for (const std::string url :
         {"file://" + clean + "%00.txt", clean + std::string(1, '\0') + ".txt"}) {
        QBError error;
        EXPECT_FALSE(keepError(host.openURL(url), error));
        EXPECT_EQ(error.code, kQBInvalidArgument);
        EXPECT_EQ(error.message, "URL must be a file URL");
        EXPECT_EQ(host.totalFrames(), 1000);
        EXPECT_FALSE(keepError(host.exportWAV(url), error));
        EXPECT_EQ(error.message, "destination must be a file URL");
    }
}
