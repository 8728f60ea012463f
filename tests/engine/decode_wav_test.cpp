// The direct WAV reader against the system decoder: every plain layout gives the same samples,
// rate and length bit for bit, and every other file is left to the general decoders.
#include "expected_checks.h"
#include "files/decode.h"
#include "files/decode_wav.h"
#include "files/finite_samples.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>

using namespace quillbarrow;
using decode::DecodedAudio;
using decode::PlainWav;

namespace {

void put16(std::string& s, uint16_t v) {
    s.append({char(v & 0xFF), char(v >> 8)});
}
void put32(std::string& s, uint32_t v) {
    put16(s, uint16_t(v & 0xFFFF));
    put16(s, uint16_t(v >> 16));
}

// A chunk with its header and, for an odd size, the pad byte.
std::string chunk(const char* id, const std::string& body, std::optional<uint32_t> claimed = {}) {
    std::string s(id, 4);
    put32(s, claimed.value_or(uint32_t(body.size())));
    s += body;
    if (body.size() % 2) s.push_back('\0');
    return s;
}

struct Format {
    uint16_t tag = 1;
    uint16_t channels = 2;
    uint32_t rate = 44100;
    uint16_t bits = 16;
    bool extensible = false;
    uint16_t subTag = 1;      // of the extensible format
    uint16_t validBits = 0;   // of the extensible format; 0: the container's
    int blockAlignDelta = 0;  // a wrong block size
    bool foreignGuid = false; // an extensible sub-format outside the standard family
};

std::string fmtChunk(const Format& f) {
    std::string b;
    put16(b, f.extensible ? 0xFFFE : f.tag);
    put16(b, f.channels);
    put32(b, f.rate);
    const uint16_t align = uint16_t(f.channels * f.bits / 8 + f.blockAlignDelta);
    put32(b, f.rate * align);
    put16(b, align);
    put16(b, f.bits);
    if (f.extensible) {
        put16(b, 22);
        put16(b, f.validBits ? f.validBits : f.bits);
        put32(b, 0); // no channel mask
        put16(b, f.subTag);
        b += std::string("\0\0\0\0\x10\0\x80\0\0\xAA\0\x38\x9B\x71", 14);
        if (f.foreignGuid) b.back() = 0x72;
    }
    return chunk("fmt ", b);
}

std::string riff(const std::string& chunks) {
    std::string s = "RIFF";
    put32(s, uint32_t(chunks.size() + 4));
    return s + "WAVE" + chunks;
}

// `frames` frames of random samples of the format; floats within ±4 (or ±1e300 for doubles,
// beyond what a float holds, when `huge`).
std::string samples(const Format& f, size_t frames, uint32_t seed, bool huge = false) {
    std::mt19937 rng(seed);
    std::string s;
    const size_t count = frames * f.channels;
    const uint16_t kind = f.extensible ? f.subTag : f.tag;
    for (size_t i = 0; i < count; ++i) {
        if (kind == 3 && f.bits == 32) {
            const float v = std::uniform_real_distribution<float>(-4.0f, 4.0f)(rng);
            s.append(reinterpret_cast<const char*>(&v), 4);
        } else if (kind == 3 && f.bits == 64) {
            const double v = std::uniform_real_distribution<double>(-1.0, 1.0)(rng) *
                             (huge && i % 97 == 0 ? 1e300 : 3.0);
            s.append(reinterpret_cast<const char*>(&v), 8);
        } else {
            for (int b = 0; b < f.bits / 8; ++b) s.push_back(char(rng()));
        }
    }
    return s;
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

size_t frameCount(const DecodedAudio& a) {
    return a.channels.empty() ? 0 : a.channels[0].size();
}

class DecodeWavTest : public ::testing::Test {
  protected:
    testaudio::TempDir dir;
};

} // namespace

// Each plain layout, cut or padded the ways real files are, decodes to what FFmpeg makes of it,
// bit for bit. The reader's output is reused from case to case, shrinking and growing, as the
// engine hands in the audio it replaces; the larger cases span many of its pieces and threads.
TEST_F(DecodeWavTest, PlainLayoutsMatchTheSystemDecoder) {
    const Format s16, u8{1, 1, 8000, 8}, s24{1, 2, 48000, 24}, s32{1, 2, 96000, 32},
        f32{3, 2, 44100, 32}, f64{3, 1, 22050, 64};
    const Format ext24{1, 6, 48000, 24, true, 1, 20}, extFloat{1, 2, 44100, 32, true, 3};
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::string list = chunk("LIST", "INFOISFT" + std::string("\x05\0\0\0tool\0\0", 10));
    const std::string odd = chunk("junk", "abc"); // an odd size and its pad byte
    const Case cases[] = {
        {"8-bit mono", riff(fmtChunk(u8) + chunk("data", samples(u8, 5001, 1)))},
        {"16-bit stereo between other chunks, long",
         riff(odd + fmtChunk(s16) + list + chunk("data", samples(s16, 700001, 2)) + list)},
        {"24-bit stereo", riff(fmtChunk(s24) + chunk("data", samples(s24, 3001, 3)))},
        {"24-bit in 6 channels, extensible with 20 valid bits, long",
         riff(fmtChunk(ext24) + chunk("data", samples(ext24, 100003, 4)))},
        {"32-bit stereo", riff(fmtChunk(s32) + chunk("data", samples(s32, 3001, 5)))},
        {"float stereo above full scale",
         riff(fmtChunk(f32) + chunk("data", samples(f32, 4000, 6)))},
        {"float stereo, extensible",
         riff(fmtChunk(extFloat) + chunk("data", samples(extFloat, 999, 7)))},
        {"64-bit float mono", riff(fmtChunk(f64) + chunk("data", samples(f64, 3000, 8)))},
        {"data cut short mid-frame",
         riff(fmtChunk(s24) + chunk("data", samples(s24, 2000, 9), 6000 * 6)).substr(0, 5000)},
        {"streamed: data size 0, a partial frame at the end",
         riff(fmtChunk(s16) + chunk("data", samples(s16, 1000, 10), 0)) + "x"},
        {"streamed: data size 0xFFFFFFFF",
         riff(fmtChunk(s16) + chunk("data", samples(s16, 1000, 11), 0xFFFFFFFFu))},
    };
    DecodedAudio direct;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string path = dir.file("plain.wav");
        writeBytes(path, k.bytes);
        std::string error;
        ASSERT_EQ(maybe(decode::loadPlainWav(path, direct), &error), PlainWav::decoded) << error;
        DecodedAudio system;
        ASSERT_TRUE(succeeded(decode::loadAudioFileAVF(path, system), &error)) << error;
        EXPECT_EQ(direct.sampleRate, system.sampleRate);
        EXPECT_EQ(direct.channels, system.channels);
        EXPECT_EQ(direct.replacedSamples, 0u);
        // Room to lengthen the mix without moving it into new arrays.
        for (const auto& channel : direct.channels)
            EXPECT_GE(channel.capacity(), channel.size() + kEditRoomFrames);
    }
}

// Doubles beyond a float's range become infinite on conversion, as through FFmpeg; those and
// the NaN of a float file are replaced by silence and counted.
TEST_F(DecodeWavTest, NonFiniteSamplesAreReplacedAndCounted) {
    const Format f64{3, 2, 44100, 64};
    const std::string path = dir.file("huge.wav");
    writeBytes(path, riff(fmtChunk(f64) + chunk("data", samples(f64, 150000, 12, true))));
    DecodedAudio direct, system;
    ASSERT_EQ(maybe(decode::loadPlainWav(path, direct)), PlainWav::decoded);
    ASSERT_TRUE(succeeded(decode::loadAudioFileAVF(path, system)));
    uint64_t expected = 0;
    for (auto& channel : system.channels) expected += zeroNonFinite(channel.data(), channel.size());
    EXPECT_EQ(expected, (150000u * 2 + 96) / 97);
    EXPECT_EQ(direct.replacedSamples, expected);
    EXPECT_EQ(direct.channels, system.channels);
}

// Anything but a plain WAV is left to the general decoders, untouched by the reader; the entry
// point still opens the files they read.
TEST_F(DecodeWavTest, OtherFilesAreLeftToTheGeneralDecoders) {
    const Format s16;
    Format twelveBit = s16, adpcm = s16, foreign = s16, misaligned = s16, many = s16;
    twelveBit.bits = 12;
    adpcm.tag = 2;
    foreign.extensible = foreign.foreignGuid = true;
    misaligned.blockAlignDelta = 2;
    many.channels = 65;
    const std::string data = chunk("data", samples(s16, 100, 13));
    const std::string flac = dir.file("source.flac");
    testaudio::writeWav(dir.file("source.wav"), testaudio::sine(440, 0.5, 44100, 4410), 44100,
                        testaudio::WavFormat::Pcm16);
    ASSERT_EQ(testaudio::run("flac -s -f -o " + flac + " " + dir.file("source.wav")), 0);
    struct Case {
        const char* name;
        std::string bytes;
        bool opens; // by the entry point
    };
    const Case cases[] = {
        {"12-bit samples", riff(fmtChunk(twelveBit) + data), false},
        {"ADPCM", riff(fmtChunk(adpcm) + data), false},
        {"extensible, foreign sub-format", riff(fmtChunk(foreign) + data), false},
        {"block size not the frame's", riff(fmtChunk(misaligned) + data), true},
        {"65 channels", riff(fmtChunk(many) + data), false},
        {"data before the format", riff(data + fmtChunk(s16)), false},
        {"no frames", riff(fmtChunk(s16) + chunk("data", "")), false},
        {"a chunk past the end", riff(fmtChunk(s16) + chunk("LIST", "x", 1u << 30) + data), false},
        {"FLAC", std::string(), true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string path = k.bytes.empty() ? flac : dir.file("other.wav");
        if (!k.bytes.empty()) writeBytes(path, k.bytes);
        DecodedAudio out;
        out.channels.assign(3, std::vector<float>(10, 0.5f));
        std::string error;
        EXPECT_EQ(maybe(decode::loadPlainWav(path, out), &error), PlainWav::notPlain);
        EXPECT_TRUE(error.empty()) << error;
        DecodedAudio general;
        if (k.opens) EXPECT_TRUE(succeeded(decode::loadAudioFile(path, general), &error)) << error;
    }
}

// A WAV held inside another file (a project's audio block after its header) decodes from its
// first byte through both readers exactly as the WAV alone; a start past the end fails.
TEST_F(DecodeWavTest, WavInsideAnotherFileDecodesFromItsStart) {
    const Format f32{3, 2, 44100, 32}, s24{1, 2, 48000, 24};
    const std::string prefix = "MDPROJ" + std::string(995, '{'); // odd length: unaligned
    for (const Format& f : {f32, s24}) {
        SCOPED_TRACE(f.bits);
        const std::string wav = riff(fmtChunk(f) + chunk("data", samples(f, 300001, 14)));
        const std::string alone = dir.file("alone.wav"), inside = dir.file("inside.mdproj");
        writeBytes(alone, wav);
        writeBytes(inside, prefix + wav);
        DecodedAudio expected, direct, system, entry;
        ASSERT_TRUE(succeeded(decode::loadAudioFileAVF(alone, expected)));
        std::string error;
        ASSERT_EQ(maybe(decode::loadPlainWav(inside, direct, prefix.size()), &error),
                  PlainWav::decoded);
        ASSERT_TRUE(succeeded(decode::loadEmbeddedWavAVF(inside, prefix.size(), system), &error))
            << error;
        ASSERT_TRUE(succeeded(decode::loadEmbeddedWav(inside, prefix.size(), entry), &error))
            << error;
        EXPECT_EQ(direct.channels, expected.channels);
        EXPECT_EQ(system.channels, expected.channels);
        EXPECT_EQ(entry.channels, expected.channels);
        EXPECT_EQ(entry.sampleRate, f.rate);

        DecodedAudio none;
        EXPECT_FALSE(succeeded(
            decode::loadEmbeddedWav(inside, prefix.size() + wav.size() + 1, none), &error));
        EXPECT_FALSE(error.empty());
    }
}
