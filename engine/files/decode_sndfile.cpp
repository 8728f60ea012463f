// The libsndfile fallback: reads the file in blocks and splits the interleaved frames into
// planar channels as it goes, so the whole file never exists twice in memory.
#include "files/decode_sndfile.h"

#include "files/decode_budget.h"
#include "files/decode_capacity.h"

#include <sndfile.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>

namespace quillbarrow::decode {

namespace {

// Samples (not frames) per read, so a file with many channels still reads small blocks.
constexpr size_t kReadBlockSamples = 1 << 16;

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

uint64_t fileSize(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<uint64_t>(size);
}

Unexpected fail(std::string message) {
    return failure(ErrorCode::decodeFailed, std::move(message));
}

// libsndfile 1.2 can loop for ever on a RIFF file whose chunk sizes are absurd (a LIST chunk
// claiming 4 GB in a 200-byte file was found by fuzzing). Walk the chunks up to the audio data
// first: a chunk before "data" that runs past the end of the file, or a LIST sub-chunk that runs
// past its LIST, means there is no audio to read, so the file is refused before libsndfile sees
// it. Files that are not RIFF pass unchecked.
constexpr int kMaxRiffChunks = 4096;

uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool listChunkPlausible(std::FILE* f, uint64_t size) {
    if (size < 4) return size == 0;
    unsigned char header[8];
    if (std::fread(header, 1, 4, f) != 4) return false; // the list type
    uint64_t left = size - 4;
    for (int i = 0; left >= 8 && i < kMaxRiffChunks; ++i) {
        if (std::fread(header, 1, 8, f) != 8) return false;
        left -= 8;
        const uint64_t sub = le32(header + 4);
        if (sub > left) return false;
        const uint64_t skip = std::min(left, sub + (sub & 1));
        if (std::fseek(f, static_cast<long>(skip), SEEK_CUR) != 0) return false;
        left -= skip;
    }
    return true;
}

bool riffChunksPlausible(const std::string& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) return true; // let libsndfile report why it cannot open the file
    unsigned char header[12];
    if (std::fread(header, 1, 12, f.get()) != 12) return true;
    const bool riff = std::memcmp(header, "RIFF", 4) == 0 || std::memcmp(header, "RIFX", 4) == 0;
    if (!riff || std::memcmp(header + 8, "WAVE", 4) != 0) return true;
    const uint64_t total = fileSize(path);
    uint64_t pos = 12;
    for (int i = 0; i < kMaxRiffChunks && pos + 8 <= total; ++i) {
        if (std::fseek(f.get(), static_cast<long>(pos), SEEK_SET) != 0 ||
            std::fread(header, 1, 8, f.get()) != 8)
            return false;
        if (std::memcmp(header, "data", 4) == 0) return true; // the audio may be cut short
        const uint64_t size = le32(header + 4);
        if (size > total - pos - 8) return false;
        if (std::memcmp(header, "LIST", 4) == 0 && !listChunkPlausible(f.get(), size)) return false;
        pos += 8 + size + (size & 1);
    }
    return true;
}

} // namespace

Expected<void> loadAudioFileSndfile(const std::string& path, DecodedAudio& out) {
    if (!riffChunksPlausible(path))
        return fail("sf_open failed: a chunk runs past the end of the file");
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) return fail(std::string("sf_open failed: ") + sf_error_number(sf_error(nullptr)));
    if (info.channels <= 0 || info.samplerate <= 0)
        return fail("sf_open failed: no channels or no sample rate");
    if (auto problem = sampleRateProblem(info.samplerate)) return fail(*problem);

    const size_t channelCount = static_cast<size_t>(info.channels);
    out.sampleRate = static_cast<uint32_t>(info.samplerate);
    resetChannels(out.channels, channelCount);
    const SampleBudget budget(out.sampleRate, channelCount);
    // A declared length past the budget is refused before decoding (SF_COUNT_MAX: not known).
    if (info.frames > 0 && info.frames != SF_COUNT_MAX)
        if (auto problem = budget.problem(static_cast<uint64_t>(info.frames)))
            return fail(std::move(*problem));
    try {
        if (info.frames > 0)
            reserveFrames(out.channels,
                          std::min(static_cast<uint64_t>(info.frames), budget.maxFrames()),
                          fileSize(path));
        const size_t blockFrames = std::max<size_t>(1, kReadBlockSamples / channelCount);
        std::vector<float> block(blockFrames * channelCount);
        for (;;) {
            const sf_count_t got =
                sf_readf_float(file.get(), block.data(), static_cast<sf_count_t>(blockFrames));
            if (got <= 0) break;
            const size_t frames = static_cast<size_t>(got);
            if (auto problem = budget.problem(out.channels.front().size() + frames))
                return fail(std::move(*problem));
            for (size_t c = 0; c < channelCount; ++c) {
                auto& channel = out.channels[c];
                const size_t start = channel.size();
                channel.resize(start + frames);
                const float* src = block.data() + c;
                for (size_t i = 0; i < frames; ++i) channel[start + i] = src[i * channelCount];
            }
        }
    } catch (const std::bad_alloc&) {
        return fail("out of memory while decoding");
    }
    // A header without frames (or frames libsndfile could not read) is no audio to open.
    if (out.channels.front().empty()) return fail("empty or zero-channel audio");
    return {};
}

} // namespace quillbarrow::decode
