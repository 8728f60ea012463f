/*
 * Exports audio through the host as WAV and MP3, then judges the results from outside: libsndfile
 * reads the samples back, ffprobe reports MP3 tags and streams, and raw bytes show whether tag
 * chunks exist. A fixture opens known noise in a host, and its tests compare the files with that
 * noise or with the arguments passed. The rest covers refusals: bad arguments are reported in a
 * fixed order before a file is created, and a failed write leaves an existing target as it was.
 */
#include "bridge/qb_host.h"
#include "support/host_error.h"
#include "support/host_fixture.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

using namespace quillbarrow;
namespace fs = std::filesystem;

namespace {

// Returns the raw bytes, or an empty string if the file cannot be opened, so comparing with the
// expected content also catches a file that has gone.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct WavFile {
    SF_INFO info{};
    std::vector<int> samples; // interleaved, left-aligned in an int
};

// sf_read_int scales samples to the full width of an int, so a 24-bit sample sits in the upper
// bits and >> 8 gives it back. A file that cannot be opened yields no samples.
WavFile readWav(const std::string& path) {
    WavFile w;
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &w.info);
    if (!sf) return w;
    w.samples.resize(size_t(w.info.frames * w.info.channels));
    sf_read_int(sf, w.samples.data(), sf_count_t(w.samples.size()));
    sf_close(sf);
    return w;
}

// Has ffprobe describe the file as JSON, by way of probe.json in the test's directory, which each
// call overwrites. Parsing does not throw: bad output gives a discarded value, and the caller's
// comparisons then fail.
nlohmann::json probe(const testaudio::TempDir& dir, const std::string& path) {
    const auto out = dir.file("probe.json");
    testaudio::run("ffprobe -v quiet -show_entries stream=codec_type,sample_rate,channels:"
                   "format_tags -of json '" +
                   path + "' > '" + out + "'");
    std::ifstream in(out);
    return nlohmann::json::parse(in, nullptr, false);
}

// Opens 30000 stereo frames of noise and keeps them in `audio` as the reference. The first frame
// is set to +1 and -1, so both ends of full scale are certain to be covered.
class ExportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        audio = testaudio::noise(0.9, 30000, 2, 17);
        audio[0][0] = 1.0f;
        audio[1][0] = -1.0f;
        testaudio::openInHost(host, dir, audio, 44100);
    }
    testaudio::TempDir dir;
    QBHost host;
    PlanarChannels audio;
};

} // namespace

TEST_F(ExportTest, ShortestWavFormIsWhole24BitAudioWithoutTags) {
    const auto path = dir.file("out.wav");
    QBError error;
    ASSERT_TRUE(keepError(host.exportWAV("file://" + path), error)) << error.message;
    const auto w = readWav(path);
    EXPECT_EQ(w.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    EXPECT_EQ(w.info.samplerate, 44100);
    ASSERT_EQ(w.info.channels, 2);
    ASSERT_EQ(w.info.frames, 30000);
    // Exact equality leaves no room for dither or a different scale. 1.0 becomes 8388607 and -1.0
    // becomes -8388607; a tie such as 0.5, or 4194303.5 once scaled, goes to the even 4194304.
    // ASSERT stops at the first mismatch instead of reporting thousands.
    for (size_t i = 0; i < 30000; ++i)
        for (size_t c = 0; c < 2; ++c)
            ASSERT_EQ(w.samples[2 * i + c] >> 8,
                      int(std::nearbyint(double(audio[c][i]) * 8388607.0)))
                << i;
    EXPECT_EQ(fileBytes(path).find("LIST"), std::string::npos);
    EXPECT_EQ(host.totalFrames(), 30000); // the audio is only read
}

// Several rows break more than one rule at once, and the message tells which check came first:
// destination, bit depth or channel mode, MP3 bit-rate mode, then frames. Reordering the checks in
// the host would change these messages.
TEST_F(ExportTest, ArgumentsAreCheckedInOrder) {
    const auto good = "file://" + dir.file("x.wav");
    const std::string remote = "https://example.com/x.wav";
    using Call = std::function<QBResult<void>(QBHost&, QBError*)>;
    // Wrapping each call in a function lets WAV and MP3 exports, with their different parameters,
    // share one table.
    struct Case {
        const char* what;
        Call call;
        const char* message;
    } cases[] = {
        {"remote URL before bit depth",
         [&](QBHost& h, QBError* e) {
             return keepError(h.exportWAV(remote, 3, 3, -1, -1, 0, {}), e);
         },
         "destination must be a file URL"},
        {"empty URL", [&](QBHost& h, QBError* e) { return keepError(h.exportWAV(""), e); },
         "destination must be a file URL"},
        {"bit depth before channel mode",
         [&](QBHost& h, QBError* e) { return keepError(h.exportWAV(good, 3, 3, -1, 0, 0, {}), e); },
         "bitDepth must be 0..2"},
        {"channel mode before frames",
         [&](QBHost& h, QBError* e) { return keepError(h.exportWAV(good, 2, 3, -1, 0, 0, {}), e); },
         "channelMode must be 0..2"},
        {"negative start",
         [&](QBHost& h, QBError* e) {
             return keepError(h.exportWAV(good, 0, 0, -1, 10, 0, {}), e);
         },
         "start/endFrame must be ≥ 0"},
        {"negative end",
         [&](QBHost& h, QBError* e) {
             // Goes through the overload that takes metadata, which must check the frames just the
             // same.
             return keepError(h.exportWAV(good, 0, 0, 0, -5, 0, nullptr, {}), e);
         },
         "start/endFrame must be ≥ 0"},
        {"MP3 remote URL",
         [&](QBHost& h, QBError* e) { return keepError(h.exportMP3(remote, 3, 2, 0, 0), e); },
         "destination must be a file URL"},
        {"MP3 channel mode before bit-rate mode",
         [&](QBHost& h, QBError* e) {
             return keepError(h.exportMP3(good, 3, 2, 0, 0, -1, 0, 0, {}), e);
         },
         "channelMode must be 0..2"},
        {"MP3 bit-rate mode before frames",
         [&](QBHost& h, QBError* e) {
             return keepError(h.exportMP3(good, 0, 2, 0, 0, -1, 0, 0, {}), e);
         },
         "bitRateMode must be 0 or 1"},
        {"MP3 negative end",
         [&](QBHost& h, QBError* e) {
             return keepError(h.exportMP3(good, 0, 1, 0, 0, 0, -1, 0, nullptr, {}), e);
         },
         "start/endFrame must be ≥ 0"},
        // Rates no format serves: at 100 MHz a second would be a 400 MB file.
        {"rate below 8 kHz",
         [&](QBHost& h, QBError* e) {
             // One below the lowest rate allowed; the bounds themselves are exported in
             // ReadOnlyTargetIsRefusedWithTheReason.
             return keepError(h.exportWAV(good, 0, 0, 0, 0, 7999, {}), e);
         },
         "targetSampleRate 7999 Hz out of range (8000 to 768000 Hz)"},
        {"rate of 100 MHz",
         [&](QBHost& h, QBError* e) {
             return keepError(h.exportWAV(good, 0, 0, 0, 0, 100000000, {}), e);
         },
         "targetSampleRate 100000000 Hz out of range (8000 to 768000 Hz)"},
        {"MP3 rate near 2^31",
         [&](QBHost& h, QBError* e) {
             return keepError(h.exportMP3(good, 0, 1, 0, 0, 0, 0, 2147483647u, {}), e);
         },
         "targetSampleRate 2147483647 Hz out of range (8000 to 768000 Hz)"},
    };
    for (const auto& c : cases) {
        QBError error;
        EXPECT_FALSE(c.call(host, &error)) << c.what;
        EXPECT_EQ(error.code, kQBInvalidArgument) << c.what;
        EXPECT_EQ(error.message, c.message) << c.what;
        EXPECT_EQ(error.domain, "com.quillbarrow.host");
    }
    // The valid destination shared by the rows above must not have been created by a refused call.
    EXPECT_FALSE(fs::exists(dir.file("x.wav")));

    // Without audio, that is the first thing said, whatever else is wrong.
    QBHost empty;
    QBError error;
    EXPECT_FALSE(keepError(empty.exportWAV(remote, 9, 9, -1, -1, 0, {}), error));
    EXPECT_EQ(error.message, "no audio loaded");
    EXPECT_EQ(error.code, kQBInvalidArgument);
    // Both calls give the same message, so without this reset the first error could pass for the
    // second.
    error = {};
    EXPECT_FALSE(keepError(empty.exportMP3(remote, 9, 9, 0, 0), error));
    EXPECT_EQ(error.message, "no audio loaded");
    // No place for the error: just false.
    EXPECT_FALSE(empty.exportWAV(good));
}

TEST_F(ExportTest, WriterFailuresAreCodeOneAndKeepTheOldFile) {
    // The directory in this path does not exist, so the arguments pass and the failure comes from
    // opening the file.
    const auto missing = dir.file("missing/out.wav");
    QBError error;
    EXPECT_FALSE(keepError(host.exportWAV(missing, 0, 0), error));
    EXPECT_EQ(error.code, kQBExportFailed);
    EXPECT_EQ(error.message, "exportWAV failed: drwav_init_file_write failed: No such file or "
                             "directory");

    const auto missingMp3 = dir.file("missing/out.mp3");
    EXPECT_FALSE(keepError(host.exportMP3(missingMp3, 0, 0, 320, 0), error));
    EXPECT_EQ(error.code, kQBExportFailed);
    EXPECT_EQ(error.message,
              "exportMP3 failed: fopen failed for " + missingMp3 + ": No such file or directory");

    // A cover art LAME refuses fails the export; the earlier file stays as it was.
    const auto earlier = dir.file("earlier.mp3");
    { std::ofstream(earlier) << "earlier"; }
    QBTrackMetadata metadata;
    // LAME takes JPEG, PNG or GIF as cover art, and these bytes are none of them.
    metadata.artworkData = std::vector<uint8_t>{'B', 'M', 0, 0, 0, 0};
    EXPECT_FALSE(keepError(host.exportMP3(earlier, 0, 0, 320, 0, 0, 0, 0, &metadata, {}), error));
    EXPECT_EQ(error.code, kQBExportFailed);
    EXPECT_EQ(fileBytes(earlier), "earlier");
}

// A file its owner made read-only is not replaced: the export fails with the system's reason
// and the file keeps its bytes. The bounds of the target rate are rates like any other.
TEST_F(ExportTest, ReadOnlyTargetIsRefusedWithTheReason) {
    for (const char* name : {"locked.wav", "locked.mp3"}) {
        const auto path = dir.file(name);
        { std::ofstream(path) << "keep me"; }
        fs::permissions(path, fs::perms::owner_read | fs::perms::group_read |
                                  fs::perms::others_read); // 0444
        QBError error;
        const bool wav = std::string(name).ends_with(".wav");
        EXPECT_FALSE(wav ? keepError(host.exportWAV(path, 0, 0), error)
                         : keepError(host.exportMP3(path, 0, 0, 128, 0), error));
        EXPECT_EQ(error.code, kQBExportFailed);
        // Only the ending is compared, since the text before it differs between the two writers.
        EXPECT_TRUE(error.message.ends_with(": Permission denied")) << error.message;
        EXPECT_EQ(fileBytes(path), "keep me");
    }
    // The two locked files and the audio the fixture opened: a refused export leaves no temporary
    // file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);

    // The range of 4410 frames is 0.1 s, which keeps the file small even at 768000 Hz, where it
    // becomes about 76800 frames.
    for (uint32_t rate : {8000u, 768000u}) {
        QBError error;
        EXPECT_TRUE(keepError(host.exportWAV(dir.file("edge.wav"), 0, 0, 0, 4410, rate, {}), error))
            << error.message;
        EXPECT_EQ(readWav(dir.file("edge.wav")).info.samplerate, int(rate));
    }
}

TEST_F(ExportTest, EmptyMetadataIsNoMetadata) {
    QBTrackMetadata blank;
    blank.title = "";
    blank.artist = "";
    blank.album = "";
    blank.comment = "";
    blank.genre = "";
    blank.year = "";
    blank.trackNumber = "";
    blank.artworkData = std::vector<uint8_t>{};
    QBTrackMetadata unset;
    // Fields set to empty and fields left unset must give the same untagged files.
    for (const auto* m : {&blank, &unset}) {
        const auto wav = dir.file("blank.wav");
        ASSERT_TRUE(host.exportWAV(wav, 0, 0, 0, 0, 0, m, {}));
        EXPECT_EQ(fileBytes(wav).find("LIST"), std::string::npos);
        const auto mp3 = dir.file("blank.mp3");
        ASSERT_TRUE(host.exportMP3(mp3, 0, 0, 128, 0, 0, 0, 0, m, {}));
        const auto bytes = fileBytes(mp3);
        // An ID3v2 tag would open the file with these three letters.
        EXPECT_NE(bytes.substr(0, 3), "ID3");
        // An ID3v1 tag is the last 128 bytes of a file and starts with TAG.
        EXPECT_EQ(bytes.find("TAG", bytes.size() - 128), std::string::npos);
    }
}

TEST_F(ExportTest, MetadataReachesBothFormats) {
    QBTrackMetadata m;
    m.title = "Sunrise Set";
    m.artist = "Mærsk";
    m.year = "2025";
    m.trackNumber = "7";
    // Starts like a JPEG file. Its JFIF text is what the WAV check below searches for.
    m.artworkData = std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0};

    const auto wav = dir.file("tagged.wav");
    ASSERT_TRUE(host.exportWAV(wav, 1, 0, 0, 0, 0, &m, {}));
    const auto bytes = fileBytes(wav);
    // The tag names are searched from here on, so a match in the bytes before the list does not
    // count.
    const auto list = bytes.find("INFO");
    ASSERT_NE(list, std::string::npos);
    EXPECT_NE(bytes.find("INAM", list), std::string::npos);
    EXPECT_NE(bytes.find("Mærsk", list), std::string::npos);
    EXPECT_NE(bytes.find("ICRD", list), std::string::npos);
    EXPECT_NE(bytes.find("ITRK", list), std::string::npos);
    EXPECT_EQ(bytes.find("JFIF"), std::string::npos); // no artwork in WAV files

    const auto mp3 = dir.file("tagged.mp3");
    ASSERT_TRUE(host.exportMP3(mp3, 0, 1, 0, 5, 0, 0, 0, &m, {}));
    const auto info = probe(dir, mp3);
    const auto tags = info["format"]["tags"];
    EXPECT_EQ(tags["title"], "Sunrise Set");
    EXPECT_EQ(tags["artist"], "Mærsk");
    EXPECT_EQ(tags["date"], "2025");
    EXPECT_EQ(tags["track"], "7");
    bool picture = false;
    // ffprobe lists cover art as a video stream next to the audio, so one match among the streams
    // is enough.
    for (const auto& s : info["streams"]) picture |= s["codec_type"] == "video";
    EXPECT_TRUE(picture); // the cover art, as an attached picture
}

TEST_F(ExportTest, RangeRateAndProgressReachTheWriters) {
    std::vector<double> seen;
    const auto path = dir.file("range.wav");
    ASSERT_TRUE(host.exportWAV(path, 2, 1, 1000, 1000, 0, [&](double f) { seen.push_back(f); }));
    EXPECT_EQ(readWav(path).info.frames, 30000); // start not below end: the whole audio
    EXPECT_EQ(readWav(path).info.channels, 1);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 1.0);

    // 22050 frames at 44100 Hz last 0.5 s, which is 11025 frames at 22050 Hz. The tolerance of 64
    // leaves the resampler some room at the edges.
    ASSERT_TRUE(host.exportWAV(path, 0, 2, 5000, 27050, 22050, {}));
    const auto w = readWav(path);
    EXPECT_EQ(w.info.samplerate, 22050);
    EXPECT_NEAR(double(w.info.frames), 11025.0, 64.0);

    // The values of the WAV export end in 1.0 and would otherwise spoil the order check and
    // satisfy the final one.
    seen.clear();
    const auto mp3 = dir.file("range.mp3");
    ASSERT_TRUE(
        host.exportMP3(mp3, 1, 0, 128, 0, 0, 0, 48000, [&](double f) { seen.push_back(f); }));
    const auto info = probe(dir, mp3);
    // ffprobe writes the sample rate as a string but the channel count as a number.
    EXPECT_EQ(info["streams"][0]["sample_rate"], "48000");
    EXPECT_EQ(info["streams"][0]["channels"], 1);
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 1.0);
}
