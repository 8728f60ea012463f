// The direct WAV reader: the chunks are walked up to the audio data, then the channels' memory is
// mapped in and the interleaved samples are converted into it, both on several threads, each
// taking the next piece of the file in turn. The user waits on an open: its threads run at the
// opener's priority, not below it as background work does.
#include "files/decode_wav.h"

#include "files/channel_memory.h"
#include "files/decode_budget.h"
#include "files/finite_samples.h"
#include "model/audio_graph.h"
#include "model/available_cores.h"
#include "model/thread_team.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace quillbarrow::decode {

namespace {

constexpr int kMaxChunks = 4096;      // chunks walked before the data, as the fallback allows
constexpr uint32_t kMaxChannels = 64; // more is left to the general decoders
constexpr unsigned kMaxThreads = 8;
constexpr uint64_t kPieceBytes = uint64_t{1} << 20; // file bytes one thread converts at a time

enum class Sample { u8, s16, s24, s32, f32, f64 };

struct Layout {
    Sample sample = Sample::s16;
    uint32_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t bytesPerSample = 0;
    uint64_t dataOffset = 0;
    uint64_t frames = 0;
};

uint16_t le16(const unsigned char* p) {
    return uint16_t(p[0] | p[1] << 8);
}

uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool readAt(int fd, void* into, uint64_t bytes, uint64_t offset) {
    auto* out = static_cast<char*>(into);
    while (bytes > 0) {
        const ssize_t n = ::pread(fd, out, bytes, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false; // an error, or a file that shrank under us
        out += n;
        offset += static_cast<uint64_t>(n);
        bytes -= static_cast<uint64_t>(n);
    }
    return true;
}

// The sample kind of a format tag (1 integer PCM, 3 float) and container size; none for others.
std::optional<Sample> sampleKind(uint16_t tag, uint16_t bits) {
    if (tag == 1 && bits == 8) return Sample::u8;
    if (tag == 1 && bits == 16) return Sample::s16;
    if (tag == 1 && bits == 24) return Sample::s24;
    if (tag == 1 && bits == 32) return Sample::s32;
    if (tag == 3 && bits == 32) return Sample::f32;
    if (tag == 3 && bits == 64) return Sample::f64;
    return std::nullopt;
}

// The "fmt " chunk of `size` bytes at `offset`, when it describes a plain format: the layout with
// everything but the data's place filled in.
std::optional<Layout> plainFormat(int fd, uint64_t offset, uint64_t size) {
    constexpr uint16_t kExtensible = 0xFFFE;
    // The extensible format's sub-format is the plain tag followed by these bytes.
    constexpr unsigned char kBaseGuidTail[14] = {0, 0, 0,    0, 0x10, 0,    0x80,
                                                 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    if (size < 16) return std::nullopt;
    unsigned char f[40] = {};
    if (!readAt(fd, f, std::min<uint64_t>(size, sizeof f), offset)) return std::nullopt;
    uint16_t tag = le16(f);
    if (tag == kExtensible) {
        if (size < 40 || le16(f + 16) < 22 || std::memcmp(f + 26, kBaseGuidTail, 14) != 0)
            return std::nullopt;
        tag = le16(f + 24);
    }
    const uint16_t bits = le16(f + 14);
    const auto kind = sampleKind(tag, bits);
    Layout layout;
    layout.channels = le16(f + 2);
    layout.sampleRate = le32(f + 4);
    layout.bytesPerSample = bits / 8u;
    if (!kind || layout.channels == 0 || layout.channels > kMaxChannels || layout.sampleRate == 0 ||
        le16(f + 12) != layout.channels * layout.bytesPerSample)
        return std::nullopt;
    layout.sample = *kind;
    return layout;
}

// The layout of a plain WAV file of `fileSize` bytes from byte `start` of the file; none for any
// other file.
std::optional<Layout> plainLayout(int fd, uint64_t start, uint64_t fileSize) {
    unsigned char header[12];
    if (fileSize < 12 || !readAt(fd, header, 12, start) || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 8, "WAVE", 4) != 0)
        return std::nullopt;
    std::optional<Layout> format;
    uint64_t pos = 12;
    for (int i = 0; i < kMaxChunks && pos + 8 <= fileSize; ++i) {
        unsigned char chunk[8];
        if (!readAt(fd, chunk, 8, start + pos)) return std::nullopt;
        const uint64_t size = le32(chunk + 4);
        const uint64_t body = pos + 8;
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (!format) return std::nullopt;
            // 0 and 0xFFFFFFFF are what a writer that could not seek back leaves: to the end.
            const uint64_t available = fileSize - body;
            const uint64_t bytes =
                size == 0 || size == 0xFFFFFFFFu ? available : std::min(size, available);
            format->dataOffset = start + body;
            format->frames = bytes / (uint64_t{format->channels} * format->bytesPerSample);
            if (format->frames == 0) return std::nullopt;
            return format;
        }
        if (size > fileSize - body) return std::nullopt; // the general decoders say what is wrong
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (format) return std::nullopt; // a second format: not plain
            format = plainFormat(fd, start + body, size);
            if (!format) return std::nullopt;
        }
        pos = body + size + (size & 1);
    }
    return std::nullopt;
}

template <typename Convert>
void deinterleave(const unsigned char* in, uint64_t frames, const Layout& layout, float* const* out,
                  Convert convert) {
    const size_t stride = size_t{layout.channels} * layout.bytesPerSample;
    for (size_t c = 0; c < layout.channels; ++c) {
        const unsigned char* p = in + c * layout.bytesPerSample;
        float* o = out[c];
        for (uint64_t i = 0; i < frames; ++i, p += stride) o[i] = convert(p);
    }
}

// Converts `frames` interleaved frames into the planar outputs with the FFmpeg path's scales.
void convert(const unsigned char* in, uint64_t frames, const Layout& layout, float* const* out) {
    switch (layout.sample) {
    case Sample::u8:
        return deinterleave(in, frames, layout, out,
                            [](const unsigned char* p) { return float(int(*p) - 128) / 128.0f; });
    case Sample::s16:
        return deinterleave(in, frames, layout, out, [](const unsigned char* p) {
            return float(int16_t(le16(p))) * (1.0f / 32768.0f);
        });
    case Sample::s24:
        return deinterleave(in, frames, layout, out, [](const unsigned char* p) {
            const auto v =
                int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
            return float(v >> 8) * (1.0f / 8388608.0f);
        });
    case Sample::s32:
        return deinterleave(in, frames, layout, out, [](const unsigned char* p) {
            return float(int32_t(le32(p))) * (1.0f / 2147483648.0f);
        });
    case Sample::f32:
        return deinterleave(in, frames, layout, out, [](const unsigned char* p) {
            float v;
            std::memcpy(&v, p, 4);
            return v;
        });
    case Sample::f64:
        return deinterleave(in, frames, layout, out, [](const unsigned char* p) {
            double v;
            std::memcpy(&v, p, 8);
            return static_cast<float>(v);
        });
    }
}

// Reads and converts every frame on up to `threads` threads; the count of non-finite samples
// replaced, or none when the file could not be read.
std::optional<uint64_t> readSamples(int fd, const Layout& layout, DecodedAudio& out,
                                    unsigned threads) {
    const uint64_t frameBytes = uint64_t{layout.channels} * layout.bytesPerSample;
    const uint64_t pieceFrames = std::max<uint64_t>(1, kPieceBytes / frameBytes);
    const uint64_t pieces = (layout.frames + pieceFrames - 1) / pieceFrames;
    const bool floats = layout.sample == Sample::f32 || layout.sample == Sample::f64;
    std::atomic<uint64_t> next{0};
    std::atomic<uint64_t> replaced{0};
    std::atomic<bool> failed{false};
    runOnThreads(std::min<uint64_t>(threads, pieces), [&] {
        std::vector<unsigned char> buffer;
        std::vector<float*> targets(layout.channels);
        uint64_t found = 0;
        try {
            buffer.resize(pieceFrames * frameBytes);
        } catch (const std::bad_alloc&) {
            failed = true;
            return;
        }
        for (uint64_t p = next++; p < pieces && !failed; p = next++) {
            const uint64_t first = p * pieceFrames;
            const uint64_t frames = std::min(pieceFrames, layout.frames - first);
            if (!readAt(fd, buffer.data(), frames * frameBytes,
                        layout.dataOffset + first * frameBytes)) {
                failed = true;
                break;
            }
            for (size_t c = 0; c < layout.channels; ++c)
                targets[c] = out.channels[c].data() + first;
            convert(buffer.data(), frames, layout, targets.data());
            // Only float files can hold NaN or infinity (a 64-bit one also values too large for
            // a float).
            if (floats)
                for (float* target : targets) found += zeroNonFinite(target, frames);
        }
        replaced += found;
    });
    if (failed) return std::nullopt;
    return replaced.load();
}

struct FileCloser {
    int fd;
    ~FileCloser() { ::close(fd); }
};

} // namespace

Expected<PlainWav> loadPlainWav(const std::string& path, DecodedAudio& out, uint64_t startByte) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return PlainWav::notPlain;
    FileCloser closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<uint64_t>(info.st_size) < startByte)
        return PlainWav::notPlain;
    const auto layout = plainLayout(fd, startByte, static_cast<uint64_t>(info.st_size) - startByte);
    if (!layout) return PlainWav::notPlain;
    if (auto problem = sampleRateProblem(layout->sampleRate))
        return failure(ErrorCode::decodeFailed, std::move(*problem));
    if (auto problem = SampleBudget(layout->sampleRate, layout->channels).problem(layout->frames))
        return failure(ErrorCode::decodeFailed, std::move(*problem));
    const unsigned threads = std::min(kMaxThreads, availableCores());
    try {
        sizeChannels(out.channels, layout->channels, layout->frames, threads);
    } catch (const std::bad_alloc&) {
        return failure(ErrorCode::decodeFailed, "out of memory while decoding");
    }
    const auto replaced = readSamples(fd, *layout, out, threads);
    if (!replaced) return PlainWav::notPlain; // a read failed: the general decoders try it
    out.sampleRate = layout->sampleRate;
    out.replacedSamples = *replaced;
    return PlainWav::decoded;
}

} // namespace quillbarrow::decode
