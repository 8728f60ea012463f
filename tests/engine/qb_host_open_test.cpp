#include "bridge/qb_host.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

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
        const auto info = host.openURL(fileURL(path), &error);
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
        EXPECT_FALSE(host.openURL(url, &error));
        EXPECT_EQ(error.code, 8);
        EXPECT_EQ(error.domain, "com.quillbarrow.host");
        EXPECT_EQ(error.message, "URL must be a file URL");
        EXPECT_EQ(host.totalFrames(), 1000);
    }
}

// A file that cannot be decoded fails with code 2 and the decoder's text and leaves no audio;
// the previous file's checkpoints survive and bring its audio back, rate and all.
TEST_F(OpenTest, FailedOpenEmptiesTheAudioButKeepsCheckpoints) {
    const std::string first = dir.file("first.wav");
    const auto firstAudio = testaudio::sine(440.0, 0.5, 22050, 2000);
    testaudio::writeWav(first, firstAudio, 22050);
    ASSERT_TRUE(host.openURL(first));
    const int64_t id = host.takeCheckpoint();
    ASSERT_EQ(id, 1);

    struct Case {
        const char* name;
        const char* bytes;
        std::string message; // exact, or a prefix ending in "…"
    };
    const Case cases[] = {
        {"noextension", "not audio at all, just text",
         "failed to decode audio: AVF failed (avformat_open_input: Invalid data found when "
         "processing input); no dr_libs handler for ."},
        {"zero.wav", "", "failed to decode audio: sf_open failed: …"},
        {"text.flac", "fLaC but then nothing sensible",
         "failed to decode audio: sf_open failed: …"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string path = dir.file(k.name);
        std::ofstream(path) << k.bytes;
        QBError error;
        EXPECT_FALSE(host.openURL(fileURL(path), &error));
        EXPECT_EQ(error.code, 2);
        const std::string& m = k.message;
        if (m.size() > 3 && m.compare(m.size() - 3, 3, "…") == 0)
            EXPECT_EQ(error.message.rfind(m.substr(0, m.size() - 3), 0), 0u) << error.message;
        else
            EXPECT_EQ(error.message, m);
        EXPECT_EQ(host.totalFrames(), 0);
        EXPECT_EQ(host.takeCheckpoint(), 0); // nothing to snapshot

        ASSERT_TRUE(host.rollbackTo(id, &error)) << error.message;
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
    EXPECT_FALSE(host.rollbackTo(id, &error));
    EXPECT_EQ(error.code, 6);
    EXPECT_EQ(host.takeCheckpoint(), 1);
}

// An empty WAV (the fallback opens it) is a successful open of no audio: every later
// operation reports that no audio is loaded.
TEST_F(OpenTest, EmptyWavOpensAsNoAudio) {
    const std::string path = dir.file("empty.WAV");
    testaudio::writeWav(path, testaudio::PlanarChannels(2), 44100, testaudio::WavFormat::Pcm16);
    QBError error;
    const auto info = host.openURL(path, &error);
    ASSERT_TRUE(info) << error.message;
    EXPECT_EQ(info->sampleRate, 44100);
    EXPECT_EQ(info->channels, 2);
    EXPECT_EQ(info->durationSeconds, 0.0);
    EXPECT_EQ(host.totalFrames(), 0);
    EXPECT_FALSE(host.copyFramesFrom(0, 1, &error));
    EXPECT_EQ(error.message, "no audio loaded");
    EXPECT_EQ(error.code, 8);
}
