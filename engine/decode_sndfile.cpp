// The libsndfile fallback: reads the file in blocks and splits the interleaved frames into
// planar channels as it goes, so the whole file never exists twice in memory.
#include "decode_sndfile.h"

#include "decode_capacity.h"

#include <sndfile.h>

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

bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

} // namespace

bool loadAudioFileSndfile(const std::string& path, DecodedAudio& out, std::string* error) {
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file)
        return fail(error, std::string("sf_open failed: ") + sf_error_number(sf_error(nullptr)));
    if (info.channels <= 0 || info.samplerate <= 0)
        return fail(error, "sf_open failed: no channels or no sample rate");

    const size_t channelCount = static_cast<size_t>(info.channels);
    out.sampleRate = static_cast<uint32_t>(info.samplerate);
    out.channels.assign(channelCount, {});
    try {
        if (info.frames > 0)
            reserveFrames(out.channels, static_cast<uint64_t>(info.frames), fileSize(path));
        const size_t blockFrames = std::max<size_t>(1, kReadBlockSamples / channelCount);
        std::vector<float> block(blockFrames * channelCount);
        for (;;) {
            const sf_count_t got =
                sf_readf_float(file.get(), block.data(), static_cast<sf_count_t>(blockFrames));
            if (got <= 0) break;
            const size_t frames = static_cast<size_t>(got);
            for (size_t c = 0; c < channelCount; ++c) {
                auto& channel = out.channels[c];
                const size_t start = channel.size();
                channel.resize(start + frames);
                const float* src = block.data() + c;
                for (size_t i = 0; i < frames; ++i) channel[start + i] = src[i * channelCount];
            }
        }
    } catch (const std::bad_alloc&) {
        return fail(error, "out of memory while decoding");
    }
    return true;
}

} // namespace quillbarrow::decode
