// FLAC and MP3 decoded in segments on several threads against one decode from the start: the
// same samples bit for bit wherever the segments' edges fall, and any file whose frames do not
// line up goes back to the decode from the start.
#include "expected_checks.h"
#include "files/decode.h"
#include "files/decode_segments.h"
#include "files/flac_frame_start.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

using namespace quillbarrow;
using decode::DecodedAudio;
using decode::SegmentPlan;

namespace {

// Noise over a tone: every frame of it is a different block for the encoder.
testaudio::PlanarChannels music(size_t frames, int channels) {
    auto audio = testaudio::noise(0.2, frames, channels, 7);
    const auto tone = testaudio::sine(220.0, 0.5, 44100, frames, 1);
    for (auto& channel : audio)
        for (size_t i = 0; i < frames; ++i) channel[i] += tone[0][i];
    return audio;
}

class DecodeSegmentsTest : public ::testing::Test {
  protected:
    // A FLAC file of `frames` frames from a WAV of `format`, with the flac tool's `options`.
    std::string flac(const std::string& name, size_t frames, testaudio::WavFormat format,
                     int channels = 2, const std::string& options = "") {
        const std::string wav = dir.file(name + ".wav"), out = dir.file(name + ".flac");
        testaudio::writeWav(wav, music(frames, channels), 44100, format);
        EXPECT_EQ(testaudio::run("flac -s -f " + options + " " + wav + " -o " + out), 0);
        return out;
    }
    testaudio::TempDir dir;
};

} // namespace

// The flac tool's blocks are 4096 frames (1152 with --blocksize): segment edges on a block's
// edge, one frame either side of it, inside the first block and one frame before the end, with
// more segments than threads, on 16- and 24-bit files whose length is no multiple of the block.
TEST_F(DecodeSegmentsTest, SegmentsGiveTheSamplesOfOneDecodeFromTheStart) {
    struct File {
        const char* name;
        size_t frames;
        testaudio::WavFormat format;
        int channels;
        const char* options;
    };
    const File files[] = {
        {"stereo16", 4096 * 12 + 1234, testaudio::WavFormat::Pcm16, 2, ""},
        {"mono24", 1152 * 30 + 7, testaudio::WavFormat::Pcm24, 1, "--blocksize=1152"},
    };
    for (const File& f : files) {
        SCOPED_TRACE(f.name);
        const std::string path = flac(f.name, f.frames, f.format, f.channels, f.options);
        DecodedAudio whole; // short enough to be decoded from the start
        std::string error;
        ASSERT_TRUE(succeeded(decode::loadAudioFile(path, whole), &error)) << error;
        ASSERT_EQ(whole.channels.front().size(), f.frames);

        for (const SegmentPlan plan :
             {SegmentPlan{4096, 3}, SegmentPlan{4095, 2}, SegmentPlan{4097, 4},
              SegmentPlan{1000, 3}, SegmentPlan{f.frames - 1, 2}, SegmentPlan{f.frames, 1}}) {
            SCOPED_TRACE("segments of " + std::to_string(plan.segmentFrames) + " on " +
                         std::to_string(plan.threads) + " threads");
            DecodedAudio segmented;
            segmented.channels.assign(3, std::vector<float>(5, 1.0f)); // arrays handed in
            ASSERT_TRUE(decode::loadFlacInSegments(path, segmented, plan));
            EXPECT_EQ(segmented.sampleRate, 44100u);
            EXPECT_EQ(segmented.channels, whole.channels);
        }
    }
}

// A file long enough to be cut into segments by the open itself equals its lossless source.
TEST_F(DecodeSegmentsTest, LongFileOpensInSegmentsAsItsSource) {
    const size_t frames = 2 * decode::kMinSegmentFrames + 4096 * 3 + 11;
    const std::string path = flac("long", frames, testaudio::WavFormat::Pcm16);
    DecodedAudio source, opened, segmented;
    std::string error;
    ASSERT_TRUE(succeeded(decode::loadAudioFile(dir.file("long.wav"), source), &error)) << error;
    ASSERT_TRUE(decode::loadFlacInSegments(path, segmented)) << "the open's own plan";
    ASSERT_TRUE(succeeded(decode::loadAudioFile(path, opened), &error)) << error;
    EXPECT_EQ(opened.channels, source.channels);
    EXPECT_EQ(segmented.channels, source.channels);
    EXPECT_TRUE(opened.fromIntegers) << "no search for NaN in samples made from integers";
}

// Files that are not plain FLAC, and a FLAC file with a damaged frame, are left to the decode
// from the start, which skips the damaged frame as a player would.
TEST_F(DecodeSegmentsTest, FilesThatDoNotLineUpAreLeftToOneDecode) {
    const std::string good = flac("good", 4096 * 8 + 100, testaudio::WavFormat::Pcm16);
    DecodedAudio wav;
    EXPECT_FALSE(decode::loadFlacInSegments(dir.file("good.wav"), wav, {4096, 2}));

    const std::string damaged = dir.file("damaged.flac");
    auto bytes = testaudio::fileBytes(good);
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) bytes[i] ^= 0x5A;
    std::ofstream(damaged, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    DecodedAudio segmented, whole;
    EXPECT_FALSE(decode::loadFlacInSegments(damaged, segmented, {4096, 2}));
    std::string error;
    ASSERT_TRUE(succeeded(decode::loadAudioFile(damaged, whole), &error)) << error;
    EXPECT_LT(whole.channels.front().size(), 4096u * 8 + 100) << "the damaged frame is skipped";
}

namespace {

// FFmpeg's own command-line decode of `path`, from the start, as planar channels.
testaudio::PlanarChannels ffmpegDecode(const std::string& path, const std::string& raw,
                                       int channels) {
    EXPECT_EQ(testaudio::run("ffmpeg -v error -y -i " + path + " -f f32le " + raw), 0);
    const auto bytes = testaudio::fileBytes(raw);
    const size_t frames = bytes.size() / (4 * size_t(channels));
    testaudio::PlanarChannels out(channels, std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            std::memcpy(&out[c][i], bytes.data() + 4 * (i * channels + c), 4);
    return out;
}

} // namespace

// MP3 at 1152 and 576 samples a frame, by two encoders (their delay and padding told in
// different headers): every segment plan gives FFmpeg's decode from the start bit for bit, and
// so does an open long enough to use segments itself.
TEST_F(DecodeSegmentsTest, Mp3SegmentsGiveTheSamplesOfOneDecodeFromTheStart) {
    struct File {
        const char* name;
        size_t frames;
        int channels;
        uint32_t rate;
        const char* command; // %IN% and %OUT% are replaced
    };
    const size_t longFile = 2 * decode::kMinSegmentFrames + 5000;
    const File files[] = {
        {"lame", 1152 * 40 + 333, 2, 44100, "lame --quiet -b 128 %IN% %OUT%"},
        {"ffmpeg", 1152 * 35 + 17, 2, 44100, "ffmpeg -v error -y -i %IN% -b:a 96k %OUT%"},
        {"mono 22 kHz", 576 * 60 + 100, 1, 22050, "lame --quiet -b 32 %IN% %OUT%"},
        {"long", longFile, 2, 44100, "lame --quiet -b 128 %IN% %OUT%"},
    };
    for (const File& f : files) {
        SCOPED_TRACE(f.name);
        const std::string wav = dir.file("m.wav"), mp3 = dir.file("m.mp3");
        std::filesystem::remove(mp3);
        auto audio = music(f.frames, f.channels);
        testaudio::writeWav(wav, audio, f.rate, testaudio::WavFormat::Pcm16);
        std::string command = f.command;
        command.replace(command.find("%IN%"), 4, wav);
        command.replace(command.find("%OUT%"), 5, mp3);
        ASSERT_EQ(testaudio::run(command), 0);
        const auto reference = ffmpegDecode(mp3, dir.file("m.raw"), f.channels);

        DecodedAudio opened;
        std::string error;
        ASSERT_TRUE(succeeded(decode::loadAudioFile(mp3, opened), &error)) << error;
        EXPECT_EQ(opened.channels, reference);
        std::vector<SegmentPlan> plans{{1152 * 4, 3}, {5000, 2}, {1000, 4}, {f.frames - 700, 2}};
        if (f.frames == longFile) plans = {SegmentPlan{}}; // the open's own plan
        for (const SegmentPlan& plan : plans) {
            SCOPED_TRACE("segments of " + std::to_string(plan.segmentFrames));
            DecodedAudio segmented;
            ASSERT_TRUE(decode::loadMp3InSegments(mp3, segmented, plan));
            EXPECT_EQ(segmented.sampleRate, f.rate);
            EXPECT_EQ(segmented.channels, reference);
        }
    }
    DecodedAudio flac;
    EXPECT_FALSE(decode::loadMp3InSegments(dir.file("m.wav"), flac, {4096, 2}));
}

// Where a frame begins, read from its header.
TEST(FlacFrameStart, ReadsTheNumberOfEveryHeaderLength) {
    struct Case {
        const char* name;
        std::vector<uint8_t> header;
        std::optional<uint32_t> blockSize;
        std::optional<uint64_t> start;
    };
    const Case cases[] = {
        {"frame 5, one byte", {0xFF, 0xF8, 0xC9, 0x08, 0x05, 0}, 4096, 5 * 4096},
        {"frame 200, two bytes", {0xFF, 0xF8, 0xC9, 0x08, 0xC3, 0x88, 0}, 4096, 200 * 4096},
        {"sample 2^30, six bytes",
         {0xFF, 0xF9, 0xC9, 0x08, 0xFD, 0x80, 0x80, 0x80, 0x80, 0x80, 0},
         std::nullopt,
         uint64_t{1} << 30},
        {"sample 2^35, seven bytes",
         {0xFF, 0xF9, 0xC9, 0x08, 0xFE, 0xA0, 0x80, 0x80, 0x80, 0x80, 0x80, 0},
         std::nullopt,
         uint64_t{1} << 35},
        {"fixed blocks without a block size", {0xFF, 0xF8, 0xC9, 0x08, 0x05}, std::nullopt, {}},
        {"no sync code", {0xFF, 0xF0, 0xC9, 0x08, 0x05}, 4096, {}},
        {"a continuation byte leads", {0xFF, 0xF8, 0xC9, 0x08, 0x85, 0}, 4096, {}},
        {"0xFF leads", {0xFF, 0xF9, 0xC9, 0x08, 0xFF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, {}, {}},
        {"a bad continuation byte", {0xFF, 0xF8, 0xC9, 0x08, 0xC3, 0x08}, 4096, {}},
        {"cut short", {0xFF, 0xF8, 0xC9, 0x08, 0xE0, 0x80}, 4096, {}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(decode::flacFrameStart(k.header.data(), k.header.size(), k.blockSize), k.start)
            << k.name;

    uint8_t info[34] = {0x10, 0x00, 0x10, 0x00};
    EXPECT_EQ(decode::flacFixedBlockSize(info, sizeof info), 4096u);
    info[1] = 0x01; // smallest 4097, largest 4096: not fixed
    EXPECT_EQ(decode::flacFixedBlockSize(info, sizeof info), std::nullopt);
    EXPECT_EQ(decode::flacFixedBlockSize(info, 20), std::nullopt);
}
