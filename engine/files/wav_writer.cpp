// RIFF WAVE export through libsndfile. The samples are clamped, rounded and packed here and
// handed over as raw bytes, so the library never rescales them.
#include "files/wav_writer.h"

#include "files/atomic_file.h"
#include "files/export_source.h"

#include <sndfile.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

namespace quillbarrow::wav {
namespace {

// Frames per written chunk: progress advances smoothly and no whole-file buffer is needed.
constexpr size_t kChunkFrames = 32768;
// Full-scale integers: symmetric, so −1.0 never reaches the most negative code.
constexpr double kScale16 = 32767.0;
constexpr double kScale24 = 8388607.0;
// Adding and subtracting 1.5 × 2^52 rounds a double of magnitude below 2^51 to the nearest
// integer, ties to even, in the default rounding mode; unlike nearbyint() it vectorises.
constexpr double kRoundingMagic = 6755399441055744.0;
// Largest data chunk a RIFF header can describe, less room for the format, fact and LIST
// chunks that precede it (the LIST texts are added on top).
constexpr uint64_t kMaxRiffDataBytes = 0xFFFFFFFFull - 4096;

// −1 … 1; NaN becomes 0 (a NaN has no integer code, and a float file should not carry it).
inline float clampSample(float x) {
    return x >= -1.0f ? (x <= 1.0f ? x : 1.0f) : (x < -1.0f ? -1.0f : 0.0f);
}

inline int32_t roundScaled(float x, double scale) {
    const double scaled = double(clampSample(x)) * scale;
    return int32_t((scaled + kRoundingMagic) - kRoundingMagic);
}

// Packs `count` interleaved samples as little-endian bytes of the file's sample format into
// `out`, which has room for one byte more than the packed samples. `codes` is scratch space
// of `count` integers: rounding first and packing after keeps the rounding loop vectorised.
void encode(const float* in, size_t count, BitDepth depth, int32_t* codes, uint8_t* out) {
    switch (depth) {
    case BitDepth::Int16:
        for (size_t i = 0; i < count; ++i) codes[i] = roundScaled(in[i], kScale16);
        for (size_t i = 0; i < count; ++i) {
            out[2 * i] = uint8_t(codes[i]);
            out[2 * i + 1] = uint8_t(codes[i] >> 8);
        }
        break;
    case BitDepth::Int24:
        for (size_t i = 0; i < count; ++i) codes[i] = roundScaled(in[i], kScale24);
        if constexpr (std::endian::native == std::endian::little) {
            // Four-byte stores three bytes apart: each store's top byte is overwritten by the
            // next sample, the last one lands in the spare byte.
            for (size_t i = 0; i < count; ++i) std::memcpy(out + 3 * i, &codes[i], 4);
        } else {
            for (size_t i = 0; i < count; ++i) {
                out[3 * i] = uint8_t(codes[i]);
                out[3 * i + 1] = uint8_t(codes[i] >> 8);
                out[3 * i + 2] = uint8_t(codes[i] >> 16);
            }
        }
        break;
    case BitDepth::Float32:
        for (size_t i = 0; i < count; ++i) {
            const float v = clampSample(in[i]);
            uint32_t bits;
            std::memcpy(&bits, &v, 4);
            out[4 * i] = uint8_t(bits);
            out[4 * i + 1] = uint8_t(bits >> 8);
            out[4 * i + 2] = uint8_t(bits >> 16);
            out[4 * i + 3] = uint8_t(bits >> 24);
        }
        break;
    }
}

size_t bytesPerSample(BitDepth depth) {
    return depth == BitDepth::Int16 ? 2 : depth == BitDepth::Int24 ? 3 : 4;
}

int sndfileFormat(BitDepth depth) {
    const int subtype = depth == BitDepth::Int16   ? SF_FORMAT_PCM_16
                        : depth == BitDepth::Int24 ? SF_FORMAT_PCM_24
                                                   : SF_FORMAT_FLOAT;
    return SF_FORMAT_WAV | subtype;
}

struct InfoEntry {
    int type; // SF_STR_*, stored as the INFO id named beside it
    const std::string* text;
};

// The INFO entries in their written order; only non-empty texts.
std::vector<InfoEntry> infoEntries(const ExportTags* tags) {
    std::vector<InfoEntry> entries;
    if (!tags || !tags->hasAnyText()) return entries;
    const InfoEntry all[] = {
        {SF_STR_TITLE, &tags->title},             // INAM
        {SF_STR_ARTIST, &tags->artist},           // IART
        {SF_STR_ALBUM, &tags->album},             // IPRD
        {SF_STR_COMMENT, &tags->comment},         // ICMT
        {SF_STR_GENRE, &tags->genre},             // IGNR
        {SF_STR_DATE, &tags->year},               // ICRD
        {SF_STR_TRACKNUMBER, &tags->trackNumber}, // ITRK
    };
    for (const auto& entry : all)
        if (!entry.text->empty()) entries.push_back(entry);
    return entries;
}

// ": " and the system's reason for a failed write ("No space left on device"), when it gave one.
std::string systemReason(int code) {
    return code != 0 ? std::string(": ") + std::strerror(code) : std::string();
}

Unexpected fail(std::string message) {
    return failure(ErrorCode::exportFailed, std::move(message));
}

} // namespace

Expected<void> writeWAV(const AudioGraph& audio, const std::string& path, BitDepth bitDepth,
                        ChannelMode channelMode, const Progress& progress, uint64_t startFrame,
                        uint64_t endFrame, uint32_t targetSampleRate, const ExportTags* tags) {
    if (audio.empty()) return fail("no audio to export");
    if (auto problem = exportRateProblem(targetSampleRate)) return fail(*problem);

    const size_t outChannels = channelMode == ChannelMode::Mono     ? 1
                               : channelMode == ChannelMode::Stereo ? 2
                                                                    : audio.channels.size();
    const size_t frameBytes = outChannels * bytesPerSample(bitDepth);
    const auto entries = infoEntries(tags);
    uint64_t textBytes = 0;
    for (const auto& entry : entries) textBytes += entry.text->size() + 16;
    // Tested before converting (a conversion too large for the format is not worth making) and
    // again on the converter's exact count.
    auto tooLarge = [&](uint64_t frames) {
        return frames > (kMaxRiffDataBytes - textBytes) / frameBytes;
    };
    const char* tooLargeMessage = "writeWAV: the file would exceed the 4 GiB size limit of WAV";
    if (tooLarge(ExportSource::plannedFrames(audio, startFrame, endFrame, targetSampleRate)))
        return fail(tooLargeMessage);

    ExportSource source;
    if (auto prepared = source.prepare(audio, startFrame, endFrame, targetSampleRate); !prepared)
        return fail("writeWAV: resamplePCM failed: " + prepared.error().message);
    const uint64_t frames = source.frameCount();
    if (tooLarge(frames)) return fail(tooLargeMessage);

    // The file is written beside the target and renamed over it only when complete.
    AtomicFile file(path);
    if (const auto created = file.create(); !created)
        return fail((entries.empty() ? "drwav_init_file_write failed: "
                                     : "fopen failed for " + path + ": ") +
                    created.error().message);

    SF_INFO info{};
    info.samplerate = int(source.sampleRate());
    info.channels = int(outChannels);
    info.format = sndfileFormat(bitDepth);
    errno = 0;
    SNDFILE* sf = sf_open_fd(file.descriptor(), SFM_WRITE, &info, SF_FALSE);
    bool opened = sf != nullptr;
    // Texts set before the first write land in a LIST/INFO chunk ahead of the data.
    for (const auto& entry : entries)
        if (opened && sf_set_string(sf, entry.type, entry.text->c_str()) != 0) opened = false;
    if (opened && bitDepth == BitDepth::Float32)
        sf_command(sf, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    if (!opened) {
        const std::string reason = systemReason(errno);
        if (sf) sf_close(sf);
        return fail((entries.empty() ? "drwav_init_file_write failed"
                                     : "drwav_init_write_with_metadata failed") +
                    reason);
    }

    std::vector<float> samples(kChunkFrames * outChannels);
    std::vector<int32_t> codes(kChunkFrames * outChannels);
    std::vector<uint8_t> bytes(kChunkFrames * frameBytes + 1);
    for (uint64_t written = 0;;) {
        const Expected<size_t> read = source.read(kChunkFrames, outChannels, samples.data());
        if (!read) {
            sf_close(sf);
            return fail("writeWAV: resamplePCM failed: " + read.error().message);
        }
        const size_t n = *read;
        if (n == 0) break;
        encode(samples.data(), n * outChannels, bitDepth, codes.data(), bytes.data());
        const sf_count_t want = sf_count_t(n * frameBytes);
        errno = 0;
        if (sf_write_raw(sf, bytes.data(), want) != want) {
            const std::string reason = systemReason(errno);
            sf_close(sf);
            return fail("drwav_write_pcm_frames: short write" + reason);
        }
        written += n;
        if (progress) progress(std::min(1.0, double(written) / double(frames)));
    }

    // Closing completes the header sizes; a failure here leaves an unusable file.
    errno = 0;
    const int closed = sf_close(sf);
    if (closed != SF_ERR_NO_ERROR)
        return fail(std::string("sf_close failed: ") + sf_error_number(closed) +
                    systemReason(errno));
    if (const auto committed = file.commit(); !committed)
        return fail("could not replace " + path + ": " + committed.error().message);
    if (progress) progress(1.0);
    return {};
}

Expected<void> writeWAV24(const AudioGraph& audio, const std::string& path) {
    return writeWAV(audio, path, BitDepth::Int24, ChannelMode::Source, {}, 0, 0, 0, nullptr);
}

} // namespace quillbarrow::wav
