// Files built to hold or exhaust the decoders: a FIFO that never ends, a header that declares far
// more audio than the file holds, a tag reader walking a long zero tail; and the memory budget
// taken from the limits the process runs under.
#include "expected_checks.h"
#include "files/decode.h"
#include "files/decode_budget.h"
#include "files/decode_segments.h"
#include "files/decode_sndfile.h"
#include "files/decode_wav.h"
#include "files/file_tags.h"
#include "files/regular_file.h"
#include "support/fifo_rescue.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quillbarrow;
using decode::DecodedAudio;

namespace {

// What a reader may take beyond its budget in bytes: FFmpeg's buffer and the header before it.
constexpr uint64_t kReadSlackBytes = uint64_t{4} << 20;

// The bytes this process has read through system calls so far ("rchar" of /proc/self/io): what a
// walk through a file costs, which no load on the machine changes.
uint64_t bytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string name;
    uint64_t value = 0;
    while (io >> name >> value)
        if (name == "rchar:") return value;
    ADD_FAILURE() << "no rchar in /proc/self/io";
    return 0;
}

// Sets the 36-bit total-samples field of a FLAC file's STREAMINFO block (bytes 18…25 hold the
// rate, channels, bits and that count).
void claimFlacLength(const std::string& path, uint64_t totalSamples) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char field[8];
    file.seekg(18);
    file.read(reinterpret_cast<char*>(field), 8);
    uint64_t value = 0;
    for (unsigned char b : field) value = value << 8 | b;
    value = (value & ~((uint64_t{1} << 36) - 1)) | totalSamples;
    for (int i = 7; i >= 0; --i, value >>= 8) field[i] = static_cast<unsigned char>(value & 0xFF);
    file.seekp(18);
    file.write(reinterpret_cast<const char*>(field), 8);
}

struct RestoreLimits {
    ~RestoreLimits() { decode::setDecodeLimits(std::nullopt); }
};

} // namespace

// A FIFO is no file to decode: every entry refuses it at once, never waiting for a writer.
TEST(DecodeHostileFiles, AFifoIsRefusedWithoutWaiting) {
    testaudio::TempDir dir;
    const std::string fifo = dir.file("mix.wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Entry {
        const char* name;
        std::function<bool(DecodedAudio&, std::string*)> decode;
    } entries[] = {
        {"file",
         [&](auto& out, auto* e) { return succeeded(decode::loadAudioFile(fifo, out), e); }},
        {"embedded",
         [&](auto& out, auto* e) { return succeeded(decode::loadEmbeddedWav(fifo, 44, out), e); }},
    };
    for (const Entry& entry : entries) {
        SCOPED_TRACE(entry.name);
        bool loaded = true;
        std::string error;
        EXPECT_FALSE(testaudio::withFifoRescue(fifo, [&] {
            DecodedAudio out;
            loaded = entry.decode(out, &error);
        })) << "waited on the FIFO";
        EXPECT_FALSE(loaded);
        EXPECT_EQ(error, "not a regular file (a folder, a pipe, a device or a socket)");
    }
    ExportTags tags;
    EXPECT_FALSE(testaudio::withFifoRescue(fifo, [&] { tags = readFileTags(fifo); }))
        << "the tag reader waited on the FIFO";
    EXPECT_TRUE(tags.title.empty());
}

// The file judged is the file read: a name swapped for a FIFO after the check reaches neither
// the plain reader nor FFmpeg, which read the opened file through its descriptor.
TEST(DecodeHostileFiles, ANameSwappedAfterTheCheckIsNotRead) {
    testaudio::TempDir dir;
    const std::string path = dir.file("mix.wav");
    const auto audio = testaudio::sine(440.0, 0.5, 44100, 4410, 2);
    testaudio::writeWav(path, audio, 44100);
    const RegularFile file(path);
    ASSERT_TRUE(file.regular());
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(RegularFile(path).state(), RegularFile::State::notRegular);

    const bool rescued = testaudio::withFifoRescue(path, [&] {
        DecodedAudio plain;
        EXPECT_EQ(maybe(decode::loadPlainWav(file.readPath(), plain)), decode::PlainWav::decoded);
        EXPECT_EQ(plain.channels, audio);
        DecodedAudio general;
        std::string error;
        EXPECT_TRUE(succeeded(decode::loadAudioFileAVF(file.readPath(), general), &error)) << error;
        EXPECT_EQ(general.channels.size(), 2u);
        EXPECT_EQ(general.channels.front().size(), 4410u);
    });
    EXPECT_FALSE(rescued) << "a reader opened the FIFO";
}

// A small FLAC whose header declares an hour of 8-channel 192 kHz audio (22 GB of samples) is
// refused from its header by every decoder, before a sample is decoded; the same file with its
// true length opens.
TEST(DecodeHostileFiles, ADeclaredLengthPastTheBudgetIsRefusedBeforeDecoding) {
    RestoreLimits restore;
    decode::DecodeLimits limits;
    limits.maxSampleBytes = uint64_t{1} << 30;
    decode::setDecodeLimits(limits);
    testaudio::TempDir dir;
    const uint32_t rate = 192000;
    const std::string wav = dir.file("short.wav");
    testaudio::writeWav(wav, testaudio::silence(rate / 10, 8), rate, testaudio::WavFormat::Pcm16);
    const std::string honest = dir.file("honest.flac");
    const std::string claims = dir.file("claims-an-hour.flac");
    for (const std::string& flac : {honest, claims})
        ASSERT_EQ(testaudio::run("flac -s -f --channel-map=none " + wav + " -o " + flac), 0);
    claimFlacLength(claims, uint64_t{3600} * rate);

    // 1 GiB holds 2 min 54 s of 8 channels at 192 kHz.
    const std::string refusal = "the file decodes to more audio than can be opened: at most 2 min "
                                "54 s of 8-channel audio at 192000 Hz fits";
    struct Decoder {
        const char* name;
        std::function<bool(const std::string&, DecodedAudio&, std::string*)> decode;
    } decoders[] = {
        {"entry",
         [](auto& p, auto& o, auto* e) { return succeeded(decode::loadAudioFile(p, o), e); }},
        {"ffmpeg",
         [](auto& p, auto& o, auto* e) { return succeeded(decode::loadAudioFileAVF(p, o), e); }},
        {"sndfile", [](auto& p, auto& o,
                       auto* e) { return succeeded(decode::loadAudioFileSndfile(p, o), e); }},
    };
    for (const Decoder& d : decoders) {
        SCOPED_TRACE(d.name);
        DecodedAudio out;
        std::string error;
        EXPECT_FALSE(d.decode(claims, out, &error));
        EXPECT_EQ(error, refusal);
        for (const auto& channel : out.channels)
            EXPECT_EQ(channel.capacity(), 0u) << "nothing held for a refused file";
        DecodedAudio fine;
        ASSERT_TRUE(d.decode(honest, fine, &error)) << error;
        EXPECT_EQ(fine.channels.front().size(), rate / 10);
    }
}

// 53 bytes of FLAC whose header claims hours of audio, within the budget: the decode must not
// size and map in the channels for the claimed length before reading a sample (the fuzzer's find:
// 2.3 GB for this file).
TEST(DecodeHostileFiles, AClaimedLengthTheFileCannotHoldTakesNoMemory) {
    static constexpr unsigned char kClaims[] = {
        0x66, 0x4c, 0x61, 0x43, 0x00, 0x00, 0x00, 0x22, 0x09, 0x00, 0x09, 0x00, 0x00, 0x01,
        0x00, 0x94, 0x94, 0x01, 0x05, 0x62, 0x00, 0xf0, 0x22, 0x00, 0x04, 0x4f, 0x11, 0x64,
        0x55, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0x22, 0x56, 0xff};
    testaudio::TempDir dir;
    const std::string claims = dir.file("claims.flac");
    std::ofstream(claims, std::ios::binary)
        .write(reinterpret_cast<const char*>(kClaims), sizeof kClaims);

    const auto peakResidentMiB = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss / 1024; // KiB on Linux
    };
    // An MP3 long enough to be decoded in segments whose length header (LAME's "Info" frame
    // count) claims hundreds of millions of frames: the segments follow the frames the file holds.
    const std::string wav = dir.file("long.wav"), mp3 = dir.file("claims.mp3");
    const size_t realFrames = 2 * decode::kMinSegmentFrames + 5000;
    testaudio::writeWav(wav, PlanarChannels(2, std::vector<float>(realFrames, 0.1f)), 44100,
                        testaudio::WavFormat::Pcm16);
    ASSERT_EQ(testaudio::run("lame --quiet -b 128 " + wav + " " + mp3), 0);
    {
        std::fstream file(mp3, std::ios::binary | std::ios::in | std::ios::out);
        std::string head(8192, '\0');
        file.read(head.data(), static_cast<std::streamsize>(head.size()));
        const size_t tag = head.find("Info");
        ASSERT_NE(tag, std::string::npos);
        ASSERT_TRUE(head[tag + 7] & 1) << "the header carries no frame count";
        file.clear();
        file.seekp(static_cast<std::streamoff>(tag + 8));
        file.write("\x0f\xff\xff\xff", 4);
    }

    const long before = peakResidentMiB();
    for (const std::string& path : {claims, mp3})
        for (const bool viaEntry : {true, false}) {
            SCOPED_TRACE(path + (viaEntry ? " entry" : " ffmpeg"));
            DecodedAudio out;
            std::string error;
            // Refused or decoded to the little it holds, either way without the claimed memory.
            const bool opened = viaEntry ? succeeded(decode::loadAudioFile(path, out), &error)
                                         : succeeded(decode::loadAudioFileAVF(path, out), &error);
            if (opened && path == mp3) {
                ASSERT_FALSE(out.channels.empty());
                EXPECT_LT(out.channels[0].size(), realFrames + 3 * 1152);
            }
        }
    EXPECT_LT(peakResidentMiB() - before, 256) << "memory mapped in for the claimed length";
}

// The samples of one file take half of what the process may hold at most, and never more than
// the system has available now; every limit that is set counts.
TEST(DecodeHostileFiles, TheBudgetComesFromWhatTheProcessMayUse) {
    constexpr uint64_t GiB = uint64_t{1} << 30;
    struct Case {
        const char* name;
        decode::MemoryBounds bounds;
        uint64_t allowed;
    } cases[] = {
        {"physical memory only", {16 * GiB, std::nullopt, std::nullopt, 0, std::nullopt}, 8 * GiB},
        {"little available now", {16 * GiB, 3 * GiB, std::nullopt, 0, std::nullopt}, 3 * GiB},
        {"an address-space limit with 2 GiB mapped",
         {64 * GiB, 60 * GiB, 10 * GiB, 2 * GiB, std::nullopt},
         4 * GiB},
        {"an address space mapped past its limit",
         {64 * GiB, 60 * GiB, GiB, 2 * GiB, std::nullopt},
         0},
        {"a control group's room", {64 * GiB, 60 * GiB, std::nullopt, 0, 6 * GiB}, 3 * GiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode::sampleBytesAllowed(c.bounds), c.allowed);
    }
}

// Under an address-space limit (RLIMIT_AS) the budget follows the limit, not the machine's
// memory: a child process with 1 GiB of room beyond what it has mapped may decode 0.5 GiB.
TEST(DecodeHostileFiles, AnAddressSpaceLimitBoundsTheBudget) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const decode::MemoryBounds before = decode::currentMemoryBounds();
        std::ifstream status("/proc/self/status");
        std::string line;
        uint64_t mapped = 0;
        while (std::getline(status, line))
            if (line.rfind("VmSize:", 0) == 0) mapped = std::stoull(line.substr(7)) * 1024;
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = mapped + (uint64_t{1} << 30);
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
        const uint64_t allowed = decode::sampleBytesAllowed(decode::currentMemoryBounds());
        const bool follows = allowed <= (uint64_t{1} << 29) && allowed > (uint64_t{1} << 28) &&
                             !before.addressSpaceLimit;
        ::_exit(follows ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the budget did not follow the address-space limit";
}

// A WAV with a long zero tail (here 4 GiB, sparse) holds the tag reader only within its budget
// in bytes or in time, whichever ends first.
TEST(DecodeHostileFiles, TheTagReaderStopsWithinItsBudget) {
    testaudio::TempDir dir;
    const std::string plain = dir.file("plain.wav");
    testaudio::writeWav(plain, testaudio::sine(440.0, 0.5, 44100, 44100, 2), 44100,
                        testaudio::WavFormat::Pcm16);
    const std::string tagged = dir.file("tagged.wav");
    ASSERT_EQ(testaudio::run("ffmpeg -v error -y -i " + plain +
                             " -metadata title=Sunrise -c copy " + tagged),
              0);
    EXPECT_EQ(readFileTags(tagged).title, "Sunrise");

    struct stat info {};
    ASSERT_EQ(::stat(tagged.c_str(), &info), 0);
    constexpr uint64_t kTail = uint64_t{4} << 30;
    ASSERT_EQ(::truncate(tagged.c_str(), info.st_size + off_t(kTail)), 0);
    // Each limit alone ends the walk (the default, 2 s, is as good as the first; the tags read
    // before the tail are kept), measured by what was read, not by any clock: the time budget
    // ends it somewhere inside the tail, the byte budget within its bytes.
    for (const TagReadBudget& budget :
         {TagReadBudget{uint64_t{1} << 40, 0.2}, TagReadBudget{1 << 20, 1e6}}) {
        SCOPED_TRACE(std::to_string(budget.bytes) + " bytes, " + std::to_string(budget.seconds) +
                     " s");
        const uint64_t before = bytesReadSoFar();
        EXPECT_EQ(readFileTags(tagged, budget).title, "Sunrise");
        EXPECT_LT(bytesReadSoFar() - before, std::min(budget.bytes + kReadSlackBytes, kTail));
    }
}
