/*
 * Exports short synthetic signals as MP3 and judges the written file from outside: its raw bytes
 * for the ID3 tag and the encoder's information frame, ffprobe for stream properties and tags, and
 * a full ffmpeg decode for the audio itself. Tests follow the same path: build a graph, write it
 * into a temporary directory, then read the file back. ffprobe and ffmpeg must therefore be on the
 * path. The failure cases go the other way and check the error text and that an earlier export
 * survives.
 */
#include "expected_checks.h"
#include "files/mp3_writer.h"
#include "support/loud_master.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace quillbarrow;
namespace fs = std::filesystem;
using nlohmann::json;

using testaudio::fileBytes;
using testaudio::makeGraph;

namespace {

// Big-endian, as the information frame stores its numbers: bytes 00 00 01 02 give 258. Each byte
// is widened before its shift, because a plain uint8_t is promoted to int and a first byte of 0x80
// or more would overflow it.
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Bytes of the ID3v2 tag at the start of the file (0 without one).
size_t id3Size(const std::vector<uint8_t>& b) {
    if (b.size() < 10 || std::memcmp(b.data(), "ID3", 3)) return 0;
    // The size is stored with seven bits in each byte, so the shifts go in steps of 7: bytes 0, 0,
    // 2, 1 mean 2 · 128 + 1 = 257. It leaves out the ten header bytes, and also the ten footer
    // bytes that flag 0x10 announces; with the header alone this example gives 267.
    const size_t body = size_t(b[6]) << 21 | size_t(b[7]) << 14 | size_t(b[8]) << 7 | b[9];
    return 10 + body + ((b[5] & 0x10) ? 10 : 0);
}

// The VBR information frame at the start of the audio: its frame and byte counts and its
// quality field, as LAME completes them at the end of encoding.
struct InfoFrame {
    bool found = false;
    uint32_t frames = 0, bytes = 0, quality = 0;
    uint8_t channelMode = 0; // of the frame header: 3 = mono, 1 = joint stereo
};

// Depends on id3Size to step over the tag, so the offsets below count from the first audio frame.
// When it gives up early, found stays false and the counts stay zero.
InfoFrame infoFrame(const std::vector<uint8_t>& b) {
    InfoFrame f;
    const size_t start = id3Size(b);
    // A frame header starts with eleven set bits, hence 0xFF and the top three bits of the next
    // byte. The 200-byte minimum covers the furthest read below: a marker at start + 63 has its
    // quality field end at start + 182.
    if (b.size() < start + 200 || b[start] != 0xFF || (b[start + 1] & 0xE0) != 0xE0) return f;
    // Taken before the marker search, so the mode is filled in even when no information frame is
    // recognised. The top two bits hold it: 0xC0 >> 6 is 3, 0x40 >> 6 is 1.
    f.channelMode = b[start + 3] >> 6;
    // The marker follows the side information, whose length varies with MPEG version and channel
    // count, so the search tries each offset instead of assuming one.
    for (size_t pos = start + 4; pos < start + 64; ++pos) {
        // memcmp returns 0 on a match, so this skips positions that hold neither word. LAME writes
        // Xing for variable and Info for constant bit rate.
        if (std::memcmp(&b[pos], "Xing", 4) && std::memcmp(&b[pos], "Info", 4)) continue;
        const uint32_t flags = be32(&b[pos + 4]);
        // The fixed offsets below hold only with all four fields present: flags at 4, frames at 8,
        // bytes at 12, a 100-byte table from 16 to 115, then quality at 116.
        if ((flags & 0xF) != 0xF) return f; // frames, bytes, TOC and quality all present
        f.found = true;
        f.frames = be32(&b[pos + 8]);
        f.bytes = be32(&b[pos + 12]);
        f.quality = be32(&b[pos + 116]);
        return f;
    }
    return f;
}

// Values come back as ffprobe prints them, so sample and bit rates are JSON strings and are
// compared with "22050", not 22050. A failed run gives a null value, and malformed output a
// discarded one instead of a parse exception.
json probe(const testaudio::TempDir& dir, const std::string& path) {
    const auto out = dir.file("probe.json");
    if (testaudio::run("ffprobe -v error -show_entries "
                       "stream=codec_name,codec_type,sample_rate,channels,bit_rate:format_tags "
                       "-of json '" +
                       path + "' > '" + out + "'") != 0)
        return {};
    std::ifstream in(out);
    return json::parse(in, nullptr, false);
}

// The decoded file, interleaved; FFmpeg drops the encoder delay and padding that LAME records
// in its information frame, so the length is the encoded length.
std::vector<float> decode(const testaudio::TempDir& dir, const std::string& path) {
    // The name is fixed and -y overwrites it, so each call replaces the previous raw file; the
    // samples are copied into the returned vector before that can happen. A failed decode returns
    // an empty vector, which callers catch by checking the size.
    const auto out = dir.file("decoded.raw");
    if (testaudio::run("ffmpeg -v error -y -i '" + path + "' -f f32le -c:a pcm_f32le '" + out +
                       "'") != 0)
        return {};
    const auto b = fileBytes(out);
    std::vector<float> samples(b.size() / 4);
    std::memcpy(samples.data(), b.data(), samples.size() * 4);
    return samples;
}

// Covers frames from `from` up to but not including `to`, and `to` must be the larger since the
// difference is the divisor. Sums in double to keep rounding out of the comparison.
double rms(const std::vector<float>& x, size_t channels, size_t channel, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += double(x[i * channels + channel]) * x[i * channels + channel];
    return std::sqrt(sum / double(to - from));
}

// The defaults export the whole graph with no target rate and no tags. The order differs from
// writeMP3, which takes progress before the range, and no ceiling can be passed here, so the
// ceiling test calls writeMP3 itself.
bool write(const AudioGraph& g, const std::string& path, wav::ChannelMode mode,
           mp3::BitRateMode rateMode = mp3::BitRateMode::Constant, int kbps = 320, int quality = 2,
           uint64_t start = 0, uint64_t end = 0, uint32_t rate = 0,
           const ExportTags* tags = nullptr, std::string* error = nullptr,
           const wav::Progress& progress = {}) {
    return succeeded(
        mp3::writeMP3(g, path, mode, rateMode, kbps, quality, progress, start, end, rate, tags),
        error);
}

} // namespace

TEST(Mp3Writer, BitRatesAndQualitiesAreClamped) {
    testaudio::TempDir dir;
    const auto g = makeGraph(testaudio::noise(0.3, 44100, 2), 44100);
    const auto path = dir.file("rate.mp3");
    struct Case {
        int kbps;
        const char* bitRate;
    } cbr[] = {{16, "32000"}, {500, "320000"}, {128, "128000"}};
    // Requests of 16 and 500 kbps land on the ends of the range, 32 and 320, while 128 passes
    // through unchanged. The same path is rewritten each time, so it must be probed before the
    // next write.
    for (const auto& c : cbr) {
        ASSERT_TRUE(write(g, path, wav::ChannelMode::Source, mp3::BitRateMode::Constant, c.kbps));
        EXPECT_EQ(probe(dir, path)["streams"][0]["bit_rate"], c.bitRate) << c.kbps;
    }
    // Variable bit rate: the quality recorded in the information frame shows the clamp.
    auto quality = [&](int q) {
        // EXPECT rather than ASSERT: a fatal assertion returns from its function without a value,
        // which does not compile in a lambda that returns one.
        EXPECT_TRUE(write(g, path, wav::ChannelMode::Source, mp3::BitRateMode::Variable, 0, q));
        const auto info = infoFrame(fileBytes(path));
        EXPECT_TRUE(info.found);
        return info.quality;
    };
    EXPECT_EQ(quality(-3), quality(0));
    EXPECT_EQ(quality(12), quality(9));
    // Shows that the field really varies with quality; if it were constant, the two equalities
    // above would hold without any clamp.
    EXPECT_NE(quality(0), quality(9));
}

TEST(Mp3Writer, ChannelModesGiveMonoOrJointStereo) {
    testaudio::TempDir dir;
    const auto path = dir.file("mode.mp3");
    const size_t n = 44100;
    auto tone = testaudio::sine(1000, 0.5, 44100, n, 1)[0];
    auto inverted = tone;
    for (auto& v : inverted) v = -v;
    const auto quiet = std::vector<float>(n, 0.0f);

    struct Case {
        PlanarChannels channels;
        wav::ChannelMode mode;
        int outChannels;
        uint8_t headerMode;
        // A sine of amplitude 0.5 has an RMS of 0.5 / √2 = 0.354. For one-channel output rightRms
        // is not read.
        double leftRms, rightRms; // of the decoded file
    } cases[] = {
        {{tone}, wav::ChannelMode::Source, 1, 3, 0.354, 0},
        {{tone, inverted}, wav::ChannelMode::Mono, 1, 3, 0.0, 0}, // the mean cancels
        {{tone, tone}, wav::ChannelMode::Mono, 1, 3, 0.354, 0},
        {{tone}, wav::ChannelMode::Stereo, 2, 1, 0.354, 0.354},
        {{tone, quiet}, wav::ChannelMode::Source, 2, 1, 0.354, 0.0},
        // Five channels in source mode: the first two.
        {{quiet, tone, tone, tone, tone}, wav::ChannelMode::Source, 2, 1, 0.0, 0.354},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(write(makeGraph(c.channels, 44100), path, c.mode));
        EXPECT_EQ(infoFrame(fileBytes(path)).channelMode, c.headerMode);
        const auto pcm = decode(dir, path);
        // Must come before the RMS checks, which index up to frame n − 2000 without a bounds check
        // of their own. An empty vector from a failed decode stops here.
        ASSERT_EQ(pcm.size(), n * size_t(c.outChannels)) << c.channels.size();
        // The first and last 2000 frames are left out, so that the codec's behaviour where the
        // tone starts and stops does not enter the level.
        EXPECT_NEAR(rms(pcm, c.outChannels, 0, 2000, n - 2000), c.leftRms, 0.01);
        if (c.outChannels == 2) EXPECT_NEAR(rms(pcm, 2, 1, 2000, n - 2000), c.rightRms, 0.01);
    }
}

TEST(Mp3Writer, DecodedAudioMatchesTheSource) {
    testaudio::TempDir dir;
    const auto g = makeGraph(testaudio::sine(440, 0.5, 44100, 3 * 44100, 2), 44100);
    const auto path = dir.file("tone.mp3");
    ASSERT_TRUE(write(g, path, wav::ChannelMode::Source, mp3::BitRateMode::Constant, 320));
    const auto pcm = decode(dir, path);
    ASSERT_EQ(pcm.size(), 2 * g.frameCount());
    double worst = 0.0;
    // Decoded and source frames are compared index by index, which works only because the decoder
    // has removed the encoder delay; a shift of a few samples would show as a large error. The
    // bound is written as i + 1000 < count so that no unsigned subtraction can wrap.
    for (size_t i = 1000; i + 1000 < g.frameCount(); ++i)
        worst = std::max(worst, double(std::abs(pcm[2 * i] - g.channels[0][i])));
    EXPECT_LT(worst, 0.01);
}

TEST(Mp3Writer, RangeAndTargetRate) {
    testaudio::TempDir dir;
    const auto g = makeGraph(testaudio::sine(440, 0.5, 44100, 100000, 2), 44100);
    const auto path = dir.file("range.mp3");
    // Frames 48000 to 96000 are 48000 frames at 44.1 kHz; at half the rate they become 24000. The
    // decoded size is halved below because the samples are interleaved stereo.
    ASSERT_TRUE(write(g, path, wav::ChannelMode::Source, mp3::BitRateMode::Constant, 128, 0, 48000,
                      96000, 22050));
    EXPECT_EQ(probe(dir, path)["streams"][0]["sample_rate"], "22050");
    EXPECT_NEAR(double(decode(dir, path).size() / 2), 24000.0, 64.0);

    // An empty range, with start equal to end, means the whole audio: 100000 frames, so 200000
    // decoded samples.
    ASSERT_TRUE(
        write(g, path, wav::ChannelMode::Source, mp3::BitRateMode::Constant, 128, 0, 1000, 1000));
    EXPECT_EQ(decode(dir, path).size(), 2 * g.frameCount());
}

TEST(Mp3Writer, FileIsTagThenCompletedInformationFrame) {
    testaudio::TempDir dir;
    const auto g = makeGraph(testaudio::noise(0.3, 2 * 44100, 2), 44100);
    const auto path = dir.file("tags.mp3");
    ExportTags tags;
    tags.title = "Night Drive";
    // ID3v2.3 text is either Latin-1 or 16-bit Unicode, and Latin-1 has no code for the Japanese
    // characters, so this name survives only in the Unicode form.
    tags.artist = "Björk & 坂本";
    tags.album = "Live at the Pier \xC3"; // a truncated sequence becomes U+FFFD
    tags.comment = "recorded live";
    tags.genre = "Deep House";
    tags.year = "2024";
    tags.trackNumber = "3/12";
    ASSERT_TRUE(
        write(g, path, wav::ChannelMode::Source, mp3::BitRateMode::Variable, 0, 4, 0, 0, 0, &tags));
    const auto b = fileBytes(path);
    const size_t tag = id3Size(b);
    ASSERT_GT(tag, 0u);
    EXPECT_EQ(b[3], 3); // ID3v2.3
    const auto info = infoFrame(b);
    ASSERT_TRUE(info.found);
    EXPECT_EQ(info.bytes, b.size() - tag); // rewritten once the size was known
    EXPECT_GT(info.frames, 70u);           // 2 s at 1152 samples per frame, plus the frame itself
    // Nothing after the audio: LAME wrote no ID3v1 tag of its own.
    EXPECT_NE(std::string(b.end() - 128, b.end() - 125), "TAG");

    // ffprobe uses its own key names, so the year and track number are looked up as date and
    // track.
    const auto t = probe(dir, path)["format"]["tags"];
    EXPECT_EQ(t["title"], "Night Drive");
    EXPECT_EQ(t["artist"], "Björk & 坂本");
    EXPECT_EQ(t["album"], "Live at the Pier \uFFFD");
    EXPECT_EQ(t["comment"], "recorded live");
    EXPECT_EQ(t["genre"], "Deep House");
    EXPECT_EQ(t["date"], "2024");
    EXPECT_EQ(t["track"], "3/12");
}

TEST(Mp3Writer, ArtworkAloneMakesATagAndEmptyTagsMakeNone) {
    testaudio::TempDir dir;
    const auto g = makeGraph(testaudio::noise(0.3, 44100, 2), 44100);
    const auto path = dir.file("art.mp3");
    // A minimal PNG header is enough for the tag to carry the picture.
    ExportTags art;
    art.artwork = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D, 'I', 'H', 'D', 'R'};
    ASSERT_TRUE(write(g, path, wav::ChannelMode::Source, mp3::BitRateMode::Constant, 128, 0, 0, 0,
                      0, &art));
    auto b = fileBytes(path);
    ASSERT_GT(id3Size(b), 0u);
    // Cut down to the tag's bytes, so a match for the picture frame or its type cannot come from
    // the audio.
    const std::string tag(b.begin(), b.begin() + id3Size(b));
    EXPECT_NE(tag.find("APIC"), std::string::npos);
    EXPECT_NE(tag.find("image/png"), std::string::npos);
    EXPECT_TRUE(infoFrame(b).found);

    const ExportTags empty;
    // Tags with no field set and no tags at all must give the same result: audio from byte 0.
    const ExportTags* none[] = {&empty, nullptr};
    for (const auto* tags : none) {
        ASSERT_TRUE(write(g, path, wav::ChannelMode::Source, mp3::BitRateMode::Constant, 128, 0, 0,
                          0, 0, tags));
        b = fileBytes(path);
        EXPECT_EQ(id3Size(b), 0u);
        EXPECT_EQ(b[0], 0xFF); // straight into the first frame
        EXPECT_NE(std::string(b.end() - 128, b.end() - 125), "TAG");
    }
}

TEST(Mp3Writer, ProgressRisesToOne) {
    testaudio::TempDir dir;
    const auto g = makeGraph(testaudio::noise(0.3, 20000, 2), 44100);
    std::vector<double> seen;
    ASSERT_TRUE(write(g, dir.file("p.mp3"), wav::ChannelMode::Source, mp3::BitRateMode::Constant,
                      128, 0, 0, 0, 0, nullptr, nullptr, [&](double f) { seen.push_back(f); }));
    // 20000 / 4096 is 4.88, so four full chunks and a last one of 3616 frames. A change to the
    // writer's chunk size changes this count.
    EXPECT_EQ(seen.size(), 6u); // five 4096-frame chunks, then the end
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 1.0);
}

// The encoder's model aborts the process on a NaN or an infinity: such samples reach it as
// silence, and the music around them is encoded as usual.
TEST(Mp3Writer, NonFiniteSamplesAreEncodedAsSilence) {
    testaudio::TempDir dir;
    auto channels = testaudio::sine(440.0, 0.5, 44100, 44100, 2);
    // The three bad values sit at different frames and in both channels, so each is met beside a
    // normal sample in the other channel.
    channels[0][1000] = std::nanf("");
    channels[1][2000] = std::numeric_limits<float>::infinity();
    channels[0][30000] = -std::numeric_limits<float>::infinity();
    const auto g = makeGraph(channels, 44100);
    const auto path = dir.file("nan.mp3");
    std::string error;
    // Source mode passes the channels on separately, while Mono averages them first, where one bad
    // sample would spoil the mean; both routes have to be covered.
    for (auto mode : {wav::ChannelMode::Source, wav::ChannelMode::Mono}) {
        ASSERT_TRUE(
            write(g, path, mode, mp3::BitRateMode::Constant, 128, 0, 0, 0, 0, nullptr, &error))
            << error;
        const auto decoded = decode(dir, path);
        ASSERT_FALSE(decoded.empty());
        for (float x : decoded) ASSERT_TRUE(std::isfinite(x));
    }
}

TEST(Mp3Writer, FailuresNameTheirCauseAndLeaveTheOldFile) {
    testaudio::TempDir dir;
    const auto g = makeGraph(testaudio::noise(0.3, 10000, 2), 1000);
    const auto target = dir.file("keep.mp3");
    { std::ofstream(target) << "previous export"; }
    std::string error;
    const AudioGraph empty;
    EXPECT_FALSE(write(empty, target, wav::ChannelMode::Source, mp3::BitRateMode::Constant, 128, 0,
                       0, 0, 0, nullptr, &error));
    EXPECT_EQ(error, "no audio to export");

    // 4000000000 still fits in 32 bits, so it arrives without wrapping and the message can quote
    // it in full.
    EXPECT_FALSE(write(g, target, wav::ChannelMode::Source, mp3::BitRateMode::Constant, 128, 0, 0,
                       0, 4000000000u, nullptr, &error));
    EXPECT_EQ(error, "targetSampleRate 4000000000 Hz out of range (8000 to 768000 Hz)");

    // A picture LAME cannot carry is reported, not dropped.
    ExportTags bad;
    bad.title = "t";
    bad.artwork = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    EXPECT_FALSE(write(g, target, wav::ChannelMode::Source, mp3::BitRateMode::Constant, 128, 0, 0,
                       0, 0, &bad, &error));
    EXPECT_EQ(error, "id3tag_set_albumart refused the cover art (not a JPEG, PNG or GIF image)");

    const auto missing = dir.file("no/such/folder/x.mp3");
    EXPECT_FALSE(write(g, missing, wav::ChannelMode::Source, mp3::BitRateMode::Constant, 128, 0, 0,
                       0, 0, nullptr, &error));
    EXPECT_EQ(error, "fopen failed for " + missing + ": No such file or directory");

    std::ifstream in(target);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "previous export");
    // One entry, the old export: none of the failed writes left a temporary or partial file beside
    // it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Under a ceiling the written MP3, decoded and read by libebur128, reads at or under it at each
// mastering target's ceiling, though the encoder's overshoot takes the same audio over it without
// one at some settings; audio whose samples already pass the ceiling is written as it is.
TEST(Mp3Writer, CeilingHoldsInTheDecodedFile) {
    testaudio::TempDir dir;
    auto music = testaudio::loudMusic(8.0);
    // Read once from the unscaled music; each case below derives its gain from this value.
    const double sourcePeak = testaudio::ebur128Read(music, 44100).truePeakDb;
    struct Case {
        double ceiling;
        mp3::BitRateMode mode;
        int kbps, quality;
    };
    const Case cases[] = {
        {-0.3, mp3::BitRateMode::Variable, 0, 0},
        {-0.3, mp3::BitRateMode::Constant, 128, 0},
        {-1.0, mp3::BitRateMode::Constant, 320, 0},
        {-2.0, mp3::BitRateMode::Variable, 0, 2},
    };
    int overWithout = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ceiling);
        // The ceiling alone does not identify a case, as −0.3 appears twice, so the bit rate is
        // traced too.
        SCOPED_TRACE(c.kbps);
        // A master just under its ceiling, as a limiter leaves it.
        PlanarChannels master = music;
        // The gain that moves the measured true peak to 0.02 dB under the ceiling. With a source
        // peak of +1.0 dB and a ceiling of −1.0 it is −2.02 dB, a factor of about 0.793.
        const float scale = float(std::pow(10.0, (c.ceiling - 0.02 - sourcePeak) / 20.0));
        for (auto& channel : master)
            for (float& v : channel) v *= scale;
        const AudioGraph g = makeGraph(master);
        const std::string plain = dir.file("plain.mp3"), capped = dir.file("capped.mp3");
        ASSERT_TRUE(write(g, plain, wav::ChannelMode::Source, c.mode, c.kbps, c.quality));
        ASSERT_TRUE(succeeded(mp3::writeMP3(g, capped, wav::ChannelMode::Source, c.mode, c.kbps,
                                            c.quality, {}, 0, 0, 0, nullptr, c.ceiling)));
        const std::vector<float> plainDecoded = decode(dir, plain);
        const std::vector<float> cappedDecoded = decode(dir, capped);
        ASSERT_FALSE(cappedDecoded.empty());
        const auto over =
            testaudio::ebur128Read(plainDecoded.data(), plainDecoded.size() / 2, 2, 44100);
        const auto held =
            testaudio::ebur128Read(cappedDecoded.data(), cappedDecoded.size() / 2, 2, 44100);
        // Counted rather than asserted per case, since whether the encoder overshoots depends on
        // its settings; one case over the ceiling is enough.
        overWithout += over.truePeakDb > c.ceiling ? 1 : 0;
        EXPECT_LE(held.truePeakDb, c.ceiling);
        // The lower bound stops a writer from passing simply by turning the audio far down.
        EXPECT_GT(held.truePeakDb, c.ceiling - 1.0); // made quieter only as far as needed
    }
    EXPECT_GE(overWithout, 1); // the fault the ceiling guards against, shown by the fixture

    // Samples over the ceiling already: written exactly as without one.
    const AudioGraph loud = makeGraph(music);
    const std::string plain = dir.file("loud-plain.mp3"), capped = dir.file("loud-capped.mp3");
    ASSERT_TRUE(write(loud, plain, wav::ChannelMode::Source, mp3::BitRateMode::Variable, 0, 0));
    ASSERT_TRUE(
        succeeded(mp3::writeMP3(loud, capped, wav::ChannelMode::Source, mp3::BitRateMode::Variable,
                                0, 0, {}, 0, 0, 0, nullptr, -0.3)));
    // Compares whole files, so even a tiny gain change would show; it relies on the encoder giving
    // the same bytes for the same input and settings.
    EXPECT_EQ(fileBytes(plain), fileBytes(capped));
}
