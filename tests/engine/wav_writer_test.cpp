/*
 * Exports small synthetic audio graphs as WAV files and checks the result on two levels: the raw
 * bytes, through a minimal RIFF walker, and the decoded samples, through libsndfile. The tests
 * share one path: makeGraph builds the audio, write() or writeWAV24 exports it into a temporary
 * folder, and readBack, riffChunks or infoEntries inspects the file. Expected samples are computed
 * here independently of the writer, by expectedSample and expectedCode. Failure cases compare the
 * exact error text and then look at the folder itself, so both wording and leftovers are pinned.
 */
#include "expected_checks.h"
#include "files/wav_writer.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

using namespace quillbarrow;
namespace fs = std::filesystem;

using testaudio::fileBytes;
using testaudio::makeGraph;

namespace {

// Little-endian, whatever the host: bytes 10 27 00 00 give 10000. The top byte is widened to
// unsigned before its shift, because a byte of 0x80 or more moved up by 24 would not fit the
// signed int it otherwise promotes to.
uint32_t le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
// The bytes promote to int for the shift and the cast narrows the result back: 44 AC gives 0xAC44,
// which is 44100.
uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

// The offset points past the eight bytes of id and length, so callers index the body directly. The
// size is the one declared in the header and leaves out the padding byte that follows an odd body.
struct Chunk {
    std::string id;
    size_t offset; // of the chunk's body
    uint32_t size;
};

// The top-level chunks of a RIFF WAVE file, in file order.
std::vector<Chunk> riffChunks(const std::vector<uint8_t>& b) {
    std::vector<Chunk> chunks;
    // The length test must come first: it keeps the two comparisons inside the buffer. Anything
    // that is not RIFF/WAVE yields an empty list, which callers see as "no chunks" and not as an
    // error.
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4))
        return chunks;
    // Starts after the 12-byte RIFF header and goes on only while a whole 8-byte chunk header
    // still fits.
    for (size_t pos = 12; pos + 8 <= b.size();) {
        const uint32_t size = le32(&b[pos + 4]);
        chunks.push_back({std::string(b.begin() + pos, b.begin() + pos + 4), pos + 8, size});
        // RIFF bodies are padded to an even length that the size does not count: a body of 5 bytes
        // advances by 8 + 5 + 1 = 14. Without the last term, the walk would read the next id one
        // byte early.
        pos += 8 + size + (size & 1);
    }
    return chunks;
}

// (id, text) of each entry of the LIST/INFO chunk, in order.
std::vector<std::pair<std::string, std::string>> infoEntries(const std::string& path) {
    const auto b = fileBytes(path);
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& c : riffChunks(b)) {
        // LIST is a general container; only one whose body opens with the type INFO holds text
        // tags.
        if (c.id != "LIST" || std::memcmp(&b[c.offset], "INFO", 4)) continue;
        // Entries begin after the four-byte INFO type and have the same layout as top-level
        // chunks: id, length, body, padding to even.
        for (size_t pos = c.offset + 4; pos + 8 <= c.offset + c.size;) {
            const uint32_t size = le32(&b[pos + 4]);
            std::string text(b.begin() + pos + 8, b.begin() + pos + 8 + size);
            // Drops the terminating NULs stored with the text. For a body of NULs alone the search
            // returns npos, and npos + 1 wraps to 0, so the whole string is erased.
            text.erase(text.find_last_not_of('\0') + 1);
            entries.emplace_back(std::string(b.begin() + pos, b.begin() + pos + 4), text);
            pos += 8 + size + (size & 1);
        }
    }
    return entries;
}

// Only one of the two vectors is filled, depending on the file's sample format; the other stays
// empty. Sample ch of frame i sits at i × channels + ch.
struct ReadBack {
    SF_INFO info{};
    std::vector<int> ints;     // interleaved, as libsndfile scales them to the full int range
    std::vector<float> floats; // interleaved, for float files
};

// Uses EXPECT and an early return because gtest's ASSERT macros work only in functions returning
// void. After a failed open both vectors are empty, so a caller must check the frame count before
// indexing.
ReadBack readBack(const std::string& path) {
    ReadBack r;
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &r.info);
    EXPECT_NE(sf, nullptr) << sf_strerror(nullptr);
    if (!sf) return r;
    // The sf_read_* calls used below count single samples, not frames, hence the product with the
    // channel count.
    const size_t n = size_t(r.info.frames * r.info.channels);
    if ((r.info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
        r.floats.resize(n);
        sf_read_float(sf, r.floats.data(), sf_count_t(n));
    } else {
        r.ints.resize(n);
        sf_read_int(sf, r.ints.data(), sf_count_t(n));
    }
    sf_close(sf);
    return r;
}

// The sample a file holds for x: clamped to −1 … 1, NaN as silence (no encoder gets a NaN).
float expectedSample(float x) {
    // NaN needs its own test: comparisons with it are false, so clamp would hand it through.
    // Infinities need none, as they clamp to ±1.
    return std::isnan(x) ? 0.0f : std::clamp(x, -1.0f, 1.0f);
}

// Round to nearest, ties to even, of x × scale after clamping: the written integer.
int expectedCode(float x, double scale) {
    // In double the product is exact, since a float's 24 significant bits times a 23-bit scale fit
    // in 53. Ties therefore stay real ties: 0.5 × 32767 = 16383.5 becomes 16384, the even
    // neighbour.
    const double c = expectedSample(x);
    return int(std::nearbyint(c * scale));
}

// Puts the optional arguments in an order handy for the tests; progress comes last here but before
// the range in writeWAV. A zero start and end mean the whole audio, and a zero rate means the
// audio's own. The message of a failure goes to error if one is given.
bool write(const AudioGraph& g, const std::string& path, wav::BitDepth depth,
           wav::ChannelMode mode = wav::ChannelMode::Source, uint64_t start = 0, uint64_t end = 0,
           uint32_t rate = 0, const ExportTags* tags = nullptr, std::string* error = nullptr,
           const wav::Progress& progress = {}) {
    return succeeded(wav::writeWAV(g, path, depth, mode, progress, start, end, rate, tags), error);
}

} // namespace

TEST(WavWriter, SamplesAreClampedAndRoundedExactlyAtEveryDepth) {
    testaudio::TempDir dir;
    // Two chunks, the second partial.
    constexpr size_t kFrames = 40000;
    auto channels = testaudio::noise(1.2, kFrames, 2, 7);
    const float inf = std::numeric_limits<float>::infinity();
    const float special[] = {1.0f,          -1.0f, 1.7f,  -1.7f,        0.0f,
                             -0.0f,         0.5f,  1e-9f, -0.99999994f, std::nextafter(1.0f, 0.0f),
                             std::nanf(""), inf,   -inf};
    // Only the first 13 frames of channel 0 are replaced. Their order matters: the full-scale
    // checks below rely on −1.0 in frame 1 and 1.7 in frame 2.
    for (size_t i = 0; i < std::size(special); ++i) channels[0][i] = special[i];
    const auto g = makeGraph(channels, 44100);

    struct Case {
        wav::BitDepth depth;
        int subtype;
        int shift; // libsndfile reads integer samples left-aligned in an int
        double scale;
    } cases[] = {
        {wav::BitDepth::Int16, SF_FORMAT_PCM_16, 16, 32767.0},
        {wav::BitDepth::Int24, SF_FORMAT_PCM_24, 8, 8388607.0},
    };
    for (const auto& c : cases) {
        const auto path = dir.file("depth.wav");
        ASSERT_TRUE(write(g, path, c.depth));
        const auto r = readBack(path);
        EXPECT_EQ(r.info.format, SF_FORMAT_WAV | c.subtype);
        ASSERT_EQ(r.info.frames, int64_t(kFrames));
        ASSERT_EQ(r.info.channels, 2);
        // The shift undoes libsndfile's scaling: code −32767 is read as −32767 × 65536, and
        // shifting right by 16 keeps the sign and gives −32767 again.
        for (size_t i = 0; i < kFrames; ++i)
            for (size_t ch = 0; ch < 2; ++ch)
                ASSERT_EQ(r.ints[2 * i + ch] >> c.shift, expectedCode(channels[ch][i], c.scale))
                    << "frame " << i << " channel " << ch << " value " << channels[ch][i];
        // Full scale is symmetric: −1.0 never reaches the most negative code.
        EXPECT_EQ(r.ints[2] >> c.shift, -int(c.scale));
        // Index 4 is frame 2 of channel 0, which holds 1.7: it must stop at the top code and not
        // wrap round.
        EXPECT_EQ(r.ints[4] >> c.shift, int(c.scale));
    }

    const auto path = dir.file("float.wav");
    ASSERT_TRUE(write(g, path, wav::BitDepth::Float32));
    const auto r = readBack(path);
    EXPECT_EQ(r.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    for (size_t i = 0; i < kFrames; ++i)
        for (size_t ch = 0; ch < 2; ++ch) {
            const float want = expectedSample(channels[ch][i]);
            // Compares bits, not values: −0.0 equals 0.0 under ==, yet the float file must keep
            // its sign, and a NaN must have become positive zero.
            ASSERT_EQ(std::memcmp(&r.floats[2 * i + ch], &want, 4), 0) << "frame " << i;
        }
}

TEST(WavWriter, HeaderCarriesFormatTagRateAndNoPeakChunk) {
    testaudio::TempDir dir;
    const auto g = makeGraph(testaudio::sine(440, 0.5, 44100, 1000, 2), 44100);
    struct Case {
        wav::BitDepth depth;
        uint16_t formatTag;
        uint16_t bits;
    } cases[] = {{wav::BitDepth::Int16, 1, 16},
                 {wav::BitDepth::Int24, 1, 24},
                 {wav::BitDepth::Float32, 3, 32}};
    for (const auto& c : cases) {
        const auto path = dir.file("h.wav");
        // The audio is at 44100 Hz and 32000 is asked for, so the rate found in the header can
        // only come from the requested target.
        ASSERT_TRUE(write(g, path, c.depth, wav::ChannelMode::Source, 0, 0, 32000));
        const auto b = fileBytes(path);
        const auto chunks = riffChunks(b);
        ASSERT_FALSE(chunks.empty());
        // The RIFF length counts what follows its own field, so it is the file size less the first
        // eight bytes.
        EXPECT_EQ(le32(&b[4]), b.size() - 8);
        const auto fmt = std::find_if(chunks.begin(), chunks.end(),
                                      [](const Chunk& k) { return k.id == "fmt "; });
        ASSERT_NE(fmt, chunks.end());
        // Offsets within the fmt body: format tag at 0, channel count at 2, sample rate at 4, bits
        // per sample at 14. Tag 1 is integer PCM and 3 is IEEE float.
        EXPECT_EQ(le16(&b[fmt->offset]), c.formatTag);
        EXPECT_EQ(le16(&b[fmt->offset + 2]), 2);
        EXPECT_EQ(le32(&b[fmt->offset + 4]), 32000u);
        EXPECT_EQ(le16(&b[fmt->offset + 14]), c.bits);
        for (const auto& k : chunks) {
            EXPECT_NE(k.id, "PEAK");
            EXPECT_NE(k.id, "LIST");
        }
    }
}

TEST(WavWriter, ChannelModesMixDuplicateOrDrop) {
    testaudio::TempDir dir;
    const auto path = dir.file("mode.wav");
    // Mono mix: the mean of all channels.
    const auto opposite =
        makeGraph({std::vector<float>(100, 0.5f), std::vector<float>(100, -0.5f)}, 48000);
    ASSERT_TRUE(write(opposite, path, wav::BitDepth::Float32, wav::ChannelMode::Mono));
    auto r = readBack(path);
    EXPECT_EQ(r.info.channels, 1);
    EXPECT_TRUE(std::all_of(r.floats.begin(), r.floats.end(), [](float v) { return v == 0.0f; }));

    const auto three = makeGraph(
        {std::vector<float>(10, 0.1f), std::vector<float>(10, 0.2f), std::vector<float>(10, 0.6f)},
        48000);
    ASSERT_TRUE(write(three, path, wav::BitDepth::Float32, wav::ChannelMode::Mono));
    r = readBack(path);
    // The mean may round differently depending on how it is summed and divided, so this allows a
    // few units in the last place. Samples that are merely copied, as below, are compared exactly.
    EXPECT_FLOAT_EQ(r.floats[0], (0.1f + 0.2f + 0.6f) / 3.0f);

    // Stereo from three channels drops the third; source mode keeps all three.
    ASSERT_TRUE(write(three, path, wav::BitDepth::Float32, wav::ChannelMode::Stereo));
    r = readBack(path);
    ASSERT_EQ(r.info.channels, 2);
    EXPECT_EQ(r.floats[0], 0.1f);
    EXPECT_EQ(r.floats[1], 0.2f);
    ASSERT_TRUE(write(three, path, wav::BitDepth::Float32, wav::ChannelMode::Source));
    r = readBack(path);
    ASSERT_EQ(r.info.channels, 3);
    EXPECT_EQ(r.floats[2], 0.6f);

    // Stereo from mono: the mono signal on both sides.
    auto mono = testaudio::noise(0.5, 300, 1, 3);
    const auto monoGraph = makeGraph(mono, 48000);
    ASSERT_TRUE(write(monoGraph, path, wav::BitDepth::Float32, wav::ChannelMode::Stereo));
    r = readBack(path);
    ASSERT_EQ(r.info.channels, 2);
    for (size_t i = 0; i < 300; ++i) {
        ASSERT_EQ(r.floats[2 * i], mono[0][i]);
        ASSERT_EQ(r.floats[2 * i + 1], mono[0][i]);
    }
}

TEST(WavWriter, RangeAndTargetRateSelectTheWrittenFrames) {
    testaudio::TempDir dir;
    auto channels = testaudio::silence(100000, 2);
    // A ramp in which the value names its frame: dividing by 131072, a power of two, is exact in
    // float, and 99999 / 131072 stays below 1, so nothing is clamped or rounded. The first sample
    // read back thus proves where the range began.
    for (size_t i = 0; i < 100000; ++i) channels[0][i] = channels[1][i] = float(i) / 131072.0f;
    const auto g = makeGraph(channels, 44100);
    const auto path = dir.file("range.wav");

    struct Case {
        uint64_t start, end;
        uint32_t rate;
        int64_t frames;
        float first;
    } cases[] = {
        {0, 0, 0, 100000, 0.0f},                     // 0, 0: everything
        {1000, 1000, 0, 100000, 0.0f},               // start not below end: everything
        {5000, 3000, 0, 100000, 0.0f},               // likewise
        {1000, 2000, 0, 1000, 1000 / 131072.0f},     // an ordinary range
        {99000, 500000, 0, 1000, 99000 / 131072.0f}, // the end is cut to the audio
        {200000, 300000, 0, 0, 0.0f},                // past the end: a file without frames
        {0, 0, 44100, 100000, 0.0f},                 // the audio's own rate: no conversion
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(write(g, path, wav::BitDepth::Float32, wav::ChannelMode::Source, c.start, c.end,
                          c.rate));
        const auto r = readBack(path);
        EXPECT_EQ(r.info.frames, c.frames) << c.start << ".." << c.end;
        EXPECT_EQ(r.info.samplerate, 44100);
        // A file without frames has no first sample to look at.
        if (c.frames > 0) EXPECT_EQ(r.floats[0], c.first) << c.start << ".." << c.end;
    }

    // 48000 … 96000 at 44.1 kHz converted to 22050 Hz: about 24000 frames.
    ASSERT_TRUE(
        write(g, path, wav::BitDepth::Int16, wav::ChannelMode::Source, 48000, 96000, 22050));
    const auto r = readBack(path);
    EXPECT_EQ(r.info.samplerate, 22050);
    // 48000 source frames × 22050 / 44100 = 24000; the margin leaves room for what the converter
    // adds or drops at the edges.
    EXPECT_NEAR(double(r.info.frames), 24000.0, 64.0);
}

TEST(WavWriter, ConvertedToneKeepsItsPitchAndLevel) {
    testaudio::TempDir dir;
    const auto g = makeGraph(testaudio::sine(1000, 0.5, 44100, 44100, 1), 44100);
    const auto path = dir.file("tone.wav");
    ASSERT_TRUE(write(g, path, wav::BitDepth::Float32, wav::ChannelMode::Source, 0, 0, 48000));
    const auto r = readBack(path);
    ASSERT_EQ(r.info.samplerate, 48000);
    ASSERT_NEAR(double(r.info.frames), 48000.0, 64.0);
    // Away from the edges the output is the same tone sampled at 48 kHz.
    double worst = 0.0;
    const double w = 2.0 * M_PI * 1000.0 / 48000.0;
    // Compares sample by sample against a sine of fixed phase, so a delay fails as well as a wrong
    // level: one sample of shift at 0.131 radians per step would already differ by up to about
    // 0.065. The frame count asserted above keeps the index within the data.
    for (size_t i = 2000; i < 46000; ++i)
        worst = std::max(worst, std::abs(r.floats[i] - 0.5 * std::sin(w * double(i))));
    EXPECT_LT(worst, 1e-3);
}

TEST(WavWriter, TagsBecomeOneInfoListInOrder) {
    testaudio::TempDir dir;
    const auto g = makeGraph(testaudio::sine(440, 0.5, 44100, 1000, 2), 44100);
    const auto path = dir.file("tags.wav");

    ExportTags all;
    all.title = "Night Drive";
    all.artist = "DJ Ünïcode";
    all.album = "Live at the Pier";
    all.comment = "recorded live";
    all.genre = "House";
    all.year = "2024";
    all.trackNumber = "3/12";
    // Artwork set beside text tags must add no entry to the list: the seven expected pairs are the
    // text fields alone.
    all.artwork = {0xFF, 0xD8, 0xFF, 0xE0};
    ASSERT_TRUE(write(g, path, wav::BitDepth::Int24, wav::ChannelMode::Source, 0, 0, 0, &all));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"INAM", "Night Drive"},   {"IART", "DJ Ünïcode"}, {"IPRD", "Live at the Pier"},
        {"ICMT", "recorded live"}, {"IGNR", "House"},      {"ICRD", "2024"},
        {"ITRK", "3/12"}};
    // Vector equality also pins the order and rules out extra or repeated entries.
    EXPECT_EQ(infoEntries(path), expected);
    // The list precedes the samples, and they are intact.
    const auto b = fileBytes(path);
    const auto chunks = riffChunks(b);
    const auto list =
        std::find_if(chunks.begin(), chunks.end(), [](const Chunk& k) { return k.id == "LIST"; });
    const auto data =
        std::find_if(chunks.begin(), chunks.end(), [](const Chunk& k) { return k.id == "data"; });
    ASSERT_NE(list, chunks.end());
    ASSERT_NE(data, chunks.end());
    EXPECT_LT(list->offset, data->offset);
    EXPECT_EQ(readBack(path).info.frames, 1000);

    // Fields left unset must produce no entry at all, not an empty one.
    ExportTags yearOnly;
    yearOnly.year = "1999";
    ASSERT_TRUE(write(g, path, wav::BitDepth::Int24, wav::ChannelMode::Source, 0, 0, 0, &yearOnly));
    EXPECT_EQ(infoEntries(path),
              (std::vector<std::pair<std::string, std::string>>{{"ICRD", "1999"}}));

    // Artwork alone, or nothing at all: no LIST chunk.
    ExportTags artworkOnly;
    artworkOnly.artwork = {0x89, 'P', 'N', 'G', 0x0D, 0x0A};
    const ExportTags* noList[] = {&artworkOnly, nullptr};
    for (const ExportTags* tags : noList) {
        ASSERT_TRUE(write(g, path, wav::BitDepth::Int24, wav::ChannelMode::Source, 0, 0, 0, tags));
        // The byte buffer is a temporary that is gone before the loop body runs; this works
        // because a Chunk owns a copy of its id.
        for (const auto& k : riffChunks(fileBytes(path))) EXPECT_NE(k.id, "LIST");
    }
}

TEST(WavWriter, ProgressRisesToOne) {
    testaudio::TempDir dir;
    const auto g = makeGraph(testaudio::noise(0.3, 100000, 2), 44100);
    std::vector<double> seen;
    ASSERT_TRUE(write(g, dir.file("p.wav"), wav::BitDepth::Int16, wav::ChannelMode::Source, 0, 0, 0,
                      nullptr, nullptr, [&](double f) { seen.push_back(f); }));
    ASSERT_GE(seen.size(), 4u); // 100000 frames: four chunks, then the end
    // Repeated values are allowed; only a step backwards fails.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_GT(seen.front(), 0.0);
    EXPECT_EQ(seen.back(), 1.0);
}

TEST(WavWriter, FailuresNameTheirCauseAndLeaveTheOldFile) {
    testaudio::TempDir dir;
    const auto g = makeGraph(testaudio::noise(0.3, 10000, 1), 1000);
    // The stream below lives in its own block, so it is closed and its text is on disk before the
    // first export is tried.
    const auto target = dir.file("keep.wav");
    { std::ofstream(target) << "previous export"; }
    ExportTags tags;
    tags.title = "t";
    std::string error;

    const AudioGraph empty;
    EXPECT_FALSE(write(empty, target, wav::BitDepth::Int16, wav::ChannelMode::Source, 0, 0, 0,
                       nullptr, &error));
    EXPECT_EQ(error, "no audio to export");

    // A rate no format serves is refused by name, before anything is converted or made.
    EXPECT_FALSE(write(g, target, wav::BitDepth::Int16, wav::ChannelMode::Source, 0, 0, 4000000000u,
                       nullptr, &error));
    EXPECT_EQ(error, "targetSampleRate 4000000000 Hz out of range (8000 to 768000 Hz)");
    // A conversion whose file could not be a WAV is not made at all (this one would need 30 GB).
    const auto sparse = makeGraph(PlanarChannels(1, std::vector<float>(100000, 0.1f)), 10);
    // 100000 frames at 10 Hz last 10000 seconds, which at 768000 Hz makes 7.68 billion frames, or
    // 15.36 GB even at 16 bits.
    EXPECT_FALSE(write(sparse, target, wav::BitDepth::Int16, wav::ChannelMode::Source, 0, 0, 768000,
                       nullptr, &error));
    EXPECT_EQ(error, "writeWAV: the file would exceed the 4 GiB size limit of WAV");

    // More channels than the library writes: it refuses after the file was created.
    const auto wide = makeGraph(PlanarChannels(2000, std::vector<float>(4, 0.1f)), 44100);
    EXPECT_FALSE(write(wide, target, wav::BitDepth::Int16, wav::ChannelMode::Source, 0, 0, 0,
                       nullptr, &error));
    EXPECT_EQ(error, "drwav_init_file_write failed");
    // The same audio with tags is opened by a different call, so the refusal carries another
    // message; both routes must clean up.
    EXPECT_FALSE(write(wide, target, wav::BitDepth::Int16, wav::ChannelMode::Source, 0, 0, 0, &tags,
                       &error));
    EXPECT_EQ(error, "drwav_init_write_with_metadata failed");

    // A missing folder: the system's reason follows the first words.
    const auto missing = dir.file("no/such/folder/x.wav");
    EXPECT_FALSE(write(g, missing, wav::BitDepth::Int16, wav::ChannelMode::Source, 0, 0, 0, nullptr,
                       &error));
    EXPECT_EQ(error, "drwav_init_file_write failed: No such file or directory");
    EXPECT_FALSE(
        write(g, missing, wav::BitDepth::Int16, wav::ChannelMode::Source, 0, 0, 0, &tags, &error));
    // With tags the file is opened through fopen, whose message includes the path; the route
    // without tags above reports only the system's reason.
    EXPECT_EQ(error, "fopen failed for " + missing + ": No such file or directory");

    // Nothing was replaced and nothing was left behind.
    std::ifstream in(target);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "previous export");
    // A count of one means that only keep.wav is there: no temporary file survived any of the
    // refusals above.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(WavWriter, SuccessReplacesTheFileWholeAndThroughLinks) {
    testaudio::TempDir dir;
    const auto g = makeGraph(testaudio::noise(0.3, 1000, 2), 44100);
    const auto real = dir.file("real.wav");
    { std::ofstream(real) << "older"; }
    // Mode 0640, set explicitly so that the result does not depend on the umask and a replacement
    // created with default rights would show.
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const auto link = dir.file("link.wav");
    fs::create_symlink(real, link);

    ASSERT_TRUE(succeeded(wav::writeWAV24(g, link)));
    // The link must still be a link while the file it points to holds the new audio; replacing the
    // link itself would leave "older" in real.wav.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readBack(real).info.frames, 1000);
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Just real.wav and link.wav remain, so the successful write left no temporary file either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}
