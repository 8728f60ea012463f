#include "expected_checks.h"
#include "files/decode.h"
#include "files/decode_budget.h"
#include "files/decode_sndfile.h"
#include "model/audio_graph.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <random>

#include <sys/resource.h>

using namespace quillbarrow;
using decode::DecodedAudio;

namespace {

using Decoder = std::function<bool(const std::string&, DecodedAudio&, std::string*)>;

struct NamedDecoder {
    const char* name;
    Decoder decode;
};

// The entry point, and each of its two decoders on its own.
const NamedDecoder kDecoders[] = {
    {"loadAudioFile",
     [](auto& p, auto& o, auto* e) { return succeeded(decode::loadAudioFile(p, o), e); }},
    {"ffmpeg",
     [](auto& p, auto& o, auto* e) { return succeeded(decode::loadAudioFileAVF(p, o), e); }},
    {"sndfile",
     [](auto& p, auto& o, auto* e) { return succeeded(decode::loadAudioFileSndfile(p, o), e); }},
};

void put16(std::string& s, uint16_t v) {
    s.append({char(v & 0xFF), char(v >> 8)});
}
void put32(std::string& s, uint32_t v) {
    put16(s, static_cast<uint16_t>(v & 0xFFFF));
    put16(s, static_cast<uint16_t>(v >> 16));
}

// A canonical PCM WAV written byte by byte, so the stored integers are known exactly.
// `claimedDataBytes` lets a test make the header lie about the length.
std::string pcmWavBytes(int bits, int channels, uint32_t rate,
                        const std::vector<int32_t>& interleaved,
                        std::optional<uint32_t> claimedDataBytes = std::nullopt) {
    const int bytesPerSample = bits / 8;
    const auto dataBytes = static_cast<uint32_t>(interleaved.size() * bytesPerSample);
    std::string s = "RIFF";
    put32(s, 36 + dataBytes);
    s += "WAVEfmt ";
    put32(s, 16);
    put16(s, 1); // integer PCM
    put16(s, static_cast<uint16_t>(channels));
    put32(s, rate);
    put32(s, rate * channels * bytesPerSample);
    put16(s, static_cast<uint16_t>(channels * bytesPerSample));
    put16(s, static_cast<uint16_t>(bits));
    s += "data";
    put32(s, claimedDataBytes.value_or(dataBytes));
    for (int32_t v : interleaved)
        for (int b = 0; b < bytesPerSample; ++b)
            s.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * b)) & 0xFF));
    return s;
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

size_t frameCount(const DecodedAudio& a) {
    return a.channels.empty() ? 0 : a.channels[0].size();
}

// Normalised correlation of two equally long signals: 1 when they line up exactly.
double correlation(const std::vector<float>& a, const std::vector<float>& b) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return ab / std::sqrt(aa * bb);
}

// The audio stream's length in frames as the container states it, read by ffprobe.
size_t statedFrames(const std::string& path) {
    const std::string text = path + ".length";
    testaudio::run("ffprobe -v error -select_streams a:0 -show_entries stream=duration_ts -of "
                   "csv=p=0 " +
                   path + " > " + text);
    return std::stoul(readBytes(text));
}

class DecodeTest : public ::testing::Test {
  protected:
    testaudio::TempDir dir;
};

} // namespace

// Integer WAV samples become floats exactly: 16-bit ÷ 32768, 24-bit ÷ 2^23, 32-bit × 2^−31,
// the extremes included, through both decoders.
TEST_F(DecodeTest, IntegerWavSamplesConvertExactly) {
    constexpr size_t kFrames = 3001;
    for (int bits : {16, 24, 32}) {
        const int64_t top = int64_t{1} << (bits - 1);
        std::mt19937 rng(bits);
        std::uniform_int_distribution<int64_t> any(-top, top - 1);
        std::vector<int32_t> samples(kFrames * 2);
        for (auto& v : samples) v = static_cast<int32_t>(any(rng));
        samples[0] = static_cast<int32_t>(-top);
        samples[1] = static_cast<int32_t>(top - 1);
        const std::string path = dir.file("int" + std::to_string(bits) + ".wav");
        writeBytes(path, pcmWavBytes(bits, 2, 44100, samples));

        for (const auto& d : kDecoders) {
            SCOPED_TRACE(std::to_string(bits) + "-bit via " + d.name);
            DecodedAudio out;
            std::string error;
            ASSERT_TRUE(d.decode(path, out, &error)) << error;
            EXPECT_EQ(out.sampleRate, 44100u);
            ASSERT_EQ(out.channels.size(), 2u);
            ASSERT_EQ(out.channels[1].size(), kFrames);
            ASSERT_EQ(frameCount(out), kFrames);
            for (size_t i = 0; i < kFrames; ++i)
                for (size_t c = 0; c < 2; ++c)
                    ASSERT_EQ(out.channels[c][i],
                              static_cast<float>(samples[i * 2 + c]) * std::ldexp(1.0f, 1 - bits))
                        << "frame " << i << " channel " << c;
        }
    }
}

// Float WAVs keep every sample bit for bit; six channels stay in the file's order.
TEST_F(DecodeTest, FloatWavIsBitExactInChannelOrder) {
    struct Case {
        int channels;
        uint32_t rate;
    };
    for (const Case& k : {Case{1, 22050}, Case{2, 48000}, Case{6, 44100}}) {
        auto source = testaudio::noise(0.9, 1234, k.channels, 7);
        for (int c = 0; c < k.channels; ++c) source[c][0] = 0.1f * float(c + 1); // order marker
        const std::string path = dir.file("float" + std::to_string(k.channels) + ".wav");
        testaudio::writeWav(path, source, k.rate, testaudio::WavFormat::Float);
        for (const auto& d : kDecoders) {
            SCOPED_TRACE(std::to_string(k.channels) + " channels via " + d.name);
            DecodedAudio out;
            std::string error;
            ASSERT_TRUE(d.decode(path, out, &error)) << error;
            EXPECT_EQ(out.sampleRate, k.rate);
            EXPECT_EQ(out.channels, source);
        }
    }
}

// Compressed files made by the usual tools decode to the source's exact length and rate with
// the encoders' priming and padding removed, so the audio lines up with the source sample for
// sample. FLAC is lossless, so it must equal the 16-bit source exactly.
TEST_F(DecodeTest, CompressedFilesKeepExactLengthAndAlignment) {
    struct Case {
        const char* name;
        const char* file;
        const char* command; // %IN% and %OUT% are replaced
        bool lossless;
        bool sndfileReads;
        bool lengthFromContainer; // FFmpeg's MP4 muxer states a length a few frames off
    };
    const Case cases[] = {
        {"flac", "a.flac", "flac -s -f %IN% -o %OUT%", true, true, false},
        {"mp3 by lame", "a.mp3", "lame --quiet %IN% %OUT%", false, true, false},
        {"mp3 by ffmpeg", "a.mp3", "ffmpeg -v error -y -i %IN% %OUT%", false, true, false},
        {"ogg vorbis", "a.ogg", "ffmpeg -v error -y -i %IN% -c:a libvorbis %OUT%", false, true,
         false},
        {"m4a aac", "a.m4a", "ffmpeg -v error -y -i %IN% -c:a aac %OUT%", false, false, true},
    };
    struct Shape {
        int channels;
        uint32_t rate;
        size_t frames;
    };
    for (const Shape& shape : {Shape{2, 44100, 66187}, Shape{1, 32000, 23458}}) {
        const auto source = testaudio::sine(1000.0, 0.5, shape.rate, shape.frames, shape.channels);
        const std::string wav = dir.file("source.wav");
        testaudio::writeWav(wav, source, shape.rate, testaudio::WavFormat::Pcm16);
        DecodedAudio reference;
        ASSERT_TRUE(succeeded(decode::loadAudioFile(wav, reference)));

        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.name) + ", " + std::to_string(shape.channels) + " ch");
            const std::string out = dir.file(k.file);
            std::filesystem::remove(out);
            std::string command = k.command;
            command.replace(command.find("%IN%"), 4, wav);
            command.replace(command.find("%OUT%"), 5, out);
            ASSERT_EQ(testaudio::run(command), 0) << command;

            DecodedAudio decoded;
            std::string error;
            ASSERT_TRUE(succeeded(decode::loadAudioFile(out, decoded), &error)) << error;
            EXPECT_EQ(decoded.sampleRate, shape.rate);
            ASSERT_EQ(decoded.channels.size(), size_t(shape.channels));
            ASSERT_EQ(frameCount(decoded),
                      k.lengthFromContainer ? statedFrames(out) : shape.frames);
            if (k.lossless)
                EXPECT_EQ(decoded.channels, reference.channels);
            else
                for (int c = 0; c < shape.channels; ++c)
                    EXPECT_GT(correlation(decoded.channels[c], reference.channels[c]), 0.998);

            if (k.sndfileReads) { // the fallback agrees on the length
                DecodedAudio fallback;
                ASSERT_TRUE(succeeded(decode::loadAudioFileSndfile(out, fallback), &error))
                    << error;
                EXPECT_EQ(frameCount(fallback), shape.frames);
            }
        }
    }
}

// The extension picks the fallback. An empty WAV tells which decoder answered: both refuse it,
// FFmpeg first, then libsndfile with the same words when the extension chose it.
TEST_F(DecodeTest, FallbackChosenByExtension) {
    const std::string emptyWav = pcmWavBytes(16, 2, 32000, {});
    std::filesystem::create_directory(dir.path() / "set.wav");
    struct Case {
        std::string name;
        std::string error;
    };
    const Case cases[] = {
        {"empty.wav", "empty or zero-channel audio"},
        {"EMPTY.WAV", "empty or zero-channel audio"},
        // The text after the folder's dot is the extension when the file name has none.
        {"set.wav/empty", "empty or zero-channel audio"},
        {"empty", "empty or zero-channel audio"},
        {"empty.Aiff", "empty or zero-channel audio"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string path = dir.file(k.name);
        writeBytes(path, emptyWav);
        DecodedAudio system;
        std::string systemError;
        EXPECT_FALSE(succeeded(decode::loadAudioFileAVF(path, system), &systemError));
        EXPECT_EQ(systemError, "empty or zero-channel audio");

        DecodedAudio out;
        std::string error;
        EXPECT_FALSE(succeeded(decode::loadAudioFile(path, out), &error));
        EXPECT_EQ(error, k.error);
    }
}

// A WAV header, a LIST chunk whose size is absurd, then a little data: found by fuzzing.
std::string hostileListWav() {
    std::string bytes("RIFF\xb6\xb1\xbb\xbeWAVEfmt \x10\0\0\0\x01\0\xad\0\x22\x56\0\0"
                      "\x01\0\x88\x58\x04\0\x10\0LIST\x1a\0\0\xff",
                      44);
    bytes += std::string(68, '\xff');
    bytes += '\xf7';
    bytes += std::string(42, '\xff');
    bytes += std::string("\0INFOISFT\x0e\0\0\0Lavf59.27.100\0data<\x11\xcd\xf8", 35);
    bytes += "\xf3\xf9\xfc\xe0\xfd\xe0\xfd<\xff<\xfe";
    return bytes;
}

// Every way of failing says what is wrong with the file in the user's words (a damaged MP3 is no
// missing file), with the system decoder's own message after it; the error is written only when
// asked for.
TEST_F(DecodeTest, FailuresNameTheFailedCall) {
    std::mt19937 rng(3);
    std::string garbage(4096, '\0');
    for (char& c : garbage) c = static_cast<char>(rng());
    struct Case {
        std::string name;
        std::string bytes;
        std::string prefix;
        std::string suffix;
    };
    const Case cases[] = {
        {"zero.wav", "", "the file is damaged or is not WAV audio (avformat_open_input: ", ")"},
        {"zero", "",
         "the file is not audio in a format that can be opened (avformat_open_input: ", ")"},
        {"garbage.mp3", garbage,
         "the file is damaged or is not MP3 audio (avformat_open_input: ", ")"},
        {"garbage.xyz", garbage,
         "the file is not audio in a format that can be opened (avformat_open_input: ", ")"},
        {"missing.flac", "-", "the file cannot be read (No such file or directory)", ""},
        // A LIST chunk claiming 4 GB in a tiny file once made the fallback loop for ever.
        {"hostile-list.wav", hostileListWav(), "the file is damaged or is not WAV audio (", ")"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string path = dir.file(k.name);
        if (k.bytes != "-") writeBytes(path, k.bytes);
        DecodedAudio out;
        std::string error;
        EXPECT_FALSE(succeeded(decode::loadAudioFile(path, out), &error));
        EXPECT_EQ(error.rfind(k.prefix, 0), 0u) << error;
        EXPECT_TRUE(error.size() >= k.suffix.size() &&
                    error.compare(error.size() - k.suffix.size(), k.suffix.size(), k.suffix) == 0)
            << error;
        EXPECT_FALSE(
            succeeded(decode::loadAudioFile(path, out))); // no error place: still just false
    }
}

// Plain files with characters FFmpeg would otherwise read as a protocol or a query open as
// files.
TEST_F(DecodeTest, OddFileNamesOpenAsPlainFiles) {
    const auto source = testaudio::sine(440.0, 0.5, 44100, 1000, 2);
    for (const char* name : {"http:odd.wav", "concat:a|b.wav", "what?x=1#y%20.wav"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        testaudio::writeWav(path, source, 44100);
        DecodedAudio out;
        std::string error;
        ASSERT_TRUE(succeeded(decode::loadAudioFileAVF(path, out), &error)) << error;
        EXPECT_EQ(out.channels, source);
    }
}

// Damaged files decode what is there or fail with a message; they never crash, and a header's
// claims (length, channel count) are not trusted.
TEST_F(DecodeTest, DamagedFilesDecodeWhatIsThereOrFail) {
    const auto source = testaudio::sine(440.0, 0.5, 44100, 44100, 2);
    const std::string wav = dir.file("good.wav");
    testaudio::writeWav(wav, source, 44100, testaudio::WavFormat::Pcm16);
    ASSERT_EQ(testaudio::run("flac -s -f " + wav + " -o " + dir.file("good.flac")), 0);
    ASSERT_EQ(testaudio::run("lame --quiet " + wav + " " + dir.file("good.mp3")), 0);
    ASSERT_EQ(testaudio::run("ffmpeg -v error -y -i " + wav + " " + dir.file("good.ogg")), 0);

    std::mt19937 rng(11);
    for (const char* ext : {"wav", "flac", "mp3", "ogg"}) {
        const std::string good = readBytes(dir.file(std::string("good.") + ext));
        std::string scrambled = good;
        for (size_t i = good.size() / 3; i < good.size() / 3 + 2000; ++i)
            scrambled[i] = static_cast<char>(rng());
        std::string noisyHeader = good;
        for (size_t i = 4; i < 64; i += 3) noisyHeader[i] = static_cast<char>(rng());
        const std::pair<const char*, std::string> variants[] = {
            {"half", good.substr(0, good.size() / 2)},
            {"hundred-bytes", good.substr(0, 100)},
            {"scrambled-middle", scrambled},
            {"noisy-header", noisyHeader},
        };
        for (const auto& [what, bytes] : variants) {
            SCOPED_TRACE(std::string(what) + "." + ext);
            const std::string path = dir.file(std::string(what) + "." + ext);
            writeBytes(path, bytes);
            DecodedAudio out;
            std::string error;
            if (succeeded(decode::loadAudioFile(path, out), &error)) {
                ASSERT_FALSE(out.channels.empty());
                for (const auto& ch : out.channels) EXPECT_EQ(ch.size(), frameCount(out));
                EXPECT_GT(out.sampleRate, 0u);
            } else {
                EXPECT_FALSE(error.empty());
            }
        }
    }

    // A WAV cut in half keeps exactly the whole frames that are left.
    const std::string half = dir.file("half-exact.wav");
    const std::string good = readBytes(wav);
    writeBytes(half, good.substr(0, 44 + 4 * 10000 + 3));
    DecodedAudio out;
    ASSERT_TRUE(succeeded(decode::loadAudioFile(half, out)));
    EXPECT_EQ(frameCount(out), 10000u);
}

// Peak resident memory of this process so far, in MiB.
double peakMemoryMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A tiny WAV whose metadata chunk claims almost 2 GB must not make the decoders allocate it.
TEST_F(DecodeTest, ClaimedChunkSizesAreNotAllocated) {
    std::string bytes = pcmWavBytes(16, 2, 44100, std::vector<int32_t>(64, 100));
    std::string list = "LIST";
    put32(list, 0x7FFFFFF0u);
    list += "INFOISFT";
    put32(list, 0x6F00000Eu);
    list += "out";
    bytes.insert(36, list); // before the data chunk
    const std::string path = dir.file("claims.wav");
    writeBytes(path, bytes);
    const double before = peakMemoryMiB();
    for (const auto& d : kDecoders) {
        DecodedAudio out;
        d.decode(path, out, nullptr);
    }
    EXPECT_LT(peakMemoryMiB() - before, 300.0);
}

TEST_F(DecodeTest, HeaderClaimsAreOnlyHints) {
    const std::vector<int32_t> samples(2 * 1000, 1234);
    struct Case {
        const char* name;
        std::string bytes;
        size_t frames;
    };
    std::string manyChannels = pcmWavBytes(16, 2, 44100, samples);
    manyChannels[22] = char(0xFF); // 65535 channels in the fmt chunk
    manyChannels[23] = char(0xFF);
    const Case cases[] = {
        {"claims 4 GiB of data", pcmWavBytes(16, 2, 44100, samples, 0xFFFFFFF0u), 1000},
        {"claims 65535 channels", manyChannels, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string path = dir.file("claim.wav");
        writeBytes(path, k.bytes);
        for (const auto& d : kDecoders) {
            SCOPED_TRACE(d.name);
            DecodedAudio out;
            std::string error;
            const bool ok = d.decode(path, out, &error);
            if (k.frames > 0) {
                ASSERT_TRUE(ok) << error;
                EXPECT_EQ(frameCount(out), k.frames);
                EXPECT_EQ(out.channels[1][999], 1234.0f / 32768.0f);
                // Its frames and the room to grow an opened mix keeps, not the claimed 2^29.
                EXPECT_LT(out.channels[0].capacity(), kEditRoomFrames + (size_t{1} << 20));
            } else if (ok) {
                for (const auto& ch : out.channels) EXPECT_EQ(ch.size(), frameCount(out));
            }
        }
    }
}

// A media file without sound is refused by FFmpeg and has no fallback.
TEST_F(DecodeTest, VideoWithoutSoundHasNoAudioStream) {
    const std::string path = dir.file("picture.mkv");
    ASSERT_EQ(
        testaudio::run("ffmpeg -v error -y -f lavfi -i testsrc=d=0.2:s=32x32 -c:v mpeg4 " + path),
        0);
    DecodedAudio out;
    std::string error;
    EXPECT_FALSE(succeeded(decode::loadAudioFile(path, out), &error));
    EXPECT_EQ(error, "the file holds no audio");
}

// Only audio is opened and decoded: a picture named .wav is refused as having no audio stream,
// and a film's sound decodes while its pictures are left alone.
TEST_F(DecodeTest, OnlyAudioStreamsAreDecoded) {
    const std::string picture = dir.file("picture.wav");
    ASSERT_EQ(testaudio::run("ffmpeg -v error -y -f lavfi -i testsrc=s=32x32 -frames:v 1 -f image2 "
                             "-c:v png " +
                             picture),
              0);
    DecodedAudio out;
    std::string error;
    EXPECT_FALSE(succeeded(decode::loadAudioFileAVF(picture, out), &error));
    EXPECT_EQ(error, "no audio stream");

    const std::string film = dir.file("film.mkv");
    ASSERT_EQ(testaudio::run("ffmpeg -v error -y -f lavfi -i testsrc=d=0.5:s=32x32 -f lavfi -i "
                             "sine=f=440:d=0.5:r=44100 -c:v mpeg4 -c:a flac " +
                             film),
              0);
    ASSERT_TRUE(succeeded(decode::loadAudioFileAVF(film, out), &error)) << error;
    EXPECT_EQ(out.sampleRate, 44100u);
    EXPECT_NEAR(double(frameCount(out)), 22050.0, 1024.0);
}

// A header's sample rate is outside input: rates no audio has (a 400 kB file claiming 1 Hz
// would open as 28 hours) are refused by both decoders before anything is read.
TEST_F(DecodeTest, ClaimedSampleRatesOutsideTheBoundsAreRefused) {
    const std::vector<int32_t> frames(2000, 1000);
    struct Case {
        uint32_t rate;
        bool ok;
    };
    for (const Case k : {Case{1, false}, Case{999, false}, Case{1000, true}, Case{768000, true},
                         Case{768001, false}, Case{4000000, false}}) {
        const std::string path = dir.file("rate" + std::to_string(k.rate) + ".wav");
        writeBytes(path, pcmWavBytes(16, 1, k.rate, frames));
        for (const auto& d : kDecoders) {
            SCOPED_TRACE(std::to_string(k.rate) + " Hz via " + d.name);
            DecodedAudio out;
            std::string error;
            ASSERT_EQ(d.decode(path, out, &error), k.ok) << error;
            if (k.ok)
                EXPECT_EQ(out.sampleRate, k.rate);
            else
                EXPECT_EQ(error, "unsupported sample rate " + std::to_string(k.rate) +
                                     " Hz (1000 to 768000 Hz)");
        }
    }
}

// A small file may decode to far more audio than memory holds (8 channels of silence at 192 kHz
// compress to almost nothing). Against a budget of one second, every decoder refuses longer
// audio before holding it, in words that name the duration and the channels, and takes audio
// that fits.
TEST_F(DecodeTest, DecodeBudgetRefusesBombs) {
    struct Restore {
        ~Restore() { decode::setDecodeLimits(std::nullopt); }
    } restore;
    decode::DecodeLimits limits;
    limits.maxSeconds = 1.0;
    decode::setDecodeLimits(limits);

    const uint32_t rate = 192000;
    const auto quiet = testaudio::silence(rate * 3, 8);
    const std::string wav = dir.file("bomb.wav");
    testaudio::writeWav(wav, quiet, rate, testaudio::WavFormat::Pcm16);
    const std::string flac = dir.file("bomb.flac");
    ASSERT_EQ(testaudio::run("flac -s -f --channel-map=none " + wav + " -o " + flac), 0);
    EXPECT_LT(std::filesystem::file_size(flac), 64u * 1024) << "a bomb is a small file";
    const std::string fits = dir.file("fits.flac");
    testaudio::writeWav(wav, testaudio::silence(rate / 2, 8), rate, testaudio::WavFormat::Pcm16);
    ASSERT_EQ(testaudio::run("flac -s -f --channel-map=none " + wav + " -o " + fits), 0);
    testaudio::writeWav(wav, quiet, rate, testaudio::WavFormat::Pcm16);

    const std::string refusal = "the file decodes to more audio than can be opened: at most 1.0 s "
                                "of 8-channel audio at 192000 Hz fits";
    for (const auto& d : kDecoders) {
        for (const std::string& path : {flac, wav}) {
            SCOPED_TRACE(path + " via " + d.name);
            DecodedAudio out;
            std::string error;
            EXPECT_FALSE(d.decode(path, out, &error));
            EXPECT_EQ(error, refusal);
        }
        SCOPED_TRACE(std::string("half a second via ") + d.name);
        DecodedAudio out;
        std::string error;
        ASSERT_TRUE(d.decode(fits, out, &error)) << error;
        EXPECT_EQ(frameCount(out), rate / 2);
    }

    // The memory share limits too, in the same words (here 4 bytes x 8 channels x 96000 frames).
    limits.maxSeconds = 3600.0;
    limits.maxSampleBytes = 4 * 8 * 96000;
    decode::setDecodeLimits(limits);
    DecodedAudio out;
    std::string error;
    EXPECT_FALSE(succeeded(decode::loadAudioFile(flac, out), &error));
    EXPECT_EQ(error, "the file decodes to more audio than can be opened: at most 0.5 s of "
                     "8-channel audio at 192000 Hz fits");
}

// NaN and infinite samples of a float file are replaced by silence and counted; every other
// sample arrives unchanged.
TEST_F(DecodeTest, NonFiniteSamplesBecomeSilence) {
    auto source = testaudio::sine(440.0, 0.5, 44100, 44100, 2);
    const float kinds[] = {std::nanf(""), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity()};
    auto expected = source;
    for (size_t i = 0; i < 30; ++i) {
        const size_t at = 1000 + 1400 * i;
        source[i % 2][at] = kinds[i % 3];
        expected[i % 2][at] = 0.0f;
    }
    const std::string path = dir.file("damaged.wav");
    testaudio::writeWav(path, source, 44100, testaudio::WavFormat::Float);
    DecodedAudio out;
    std::string error;
    ASSERT_TRUE(succeeded(decode::loadAudioFile(path, out), &error)) << error;
    EXPECT_EQ(out.replacedSamples, 30u);
    EXPECT_EQ(out.channels, expected);
}
