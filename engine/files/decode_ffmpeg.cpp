// The system decoder: FFmpeg reads every format it knows. The file keeps its own sample rate and
// channel count; libswresample only turns the decoder's sample format into planar float
// (16-bit ÷ 32768, 32-bit × 2^−31, which is exact for 24-bit audio carried in 32 bits).
#include "files/decode_ffmpeg_decoder.h"

extern "C" {
#include <libavutil/mem.h>
}

#include <mutex>
#include <new>

namespace quillbarrow::decode {

namespace {

// Largest single allocation FFmpeg may make (bytes); its default is 2 GiB.
constexpr size_t kMaxLibraryAllocationBytes = size_t{256} << 20;

// Process-wide FFmpeg settings, made once before the first file. FFmpeg's warnings about
// damaged packets would otherwise go to the application's terminal; damage that matters reaches
// the caller as an error instead. And some of its demuxers allocate (and zero) whatever a header
// claims before reading it: a 100-byte WAV whose metadata chunk claims 2 GB made it take 2 GB
// and ten seconds. No allocation made while decoding audio comes near the cap.
void configureLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_FATAL);
        av_max_alloc(kMaxLibraryAllocationBytes);
    });
}

Expected<void> runFfmpeg(const std::string& path, uint64_t startByte, DecodedAudio& out) {
    configureLibrary();
    std::string message;
    bool ok = false;
    try {
        ok = FfmpegDecoder(startByte).run(path, out, message);
    } catch (const std::bad_alloc&) {
        message = "out of memory while decoding";
    }
    if (!ok) return failure(ErrorCode::decodeFailed, std::move(message));
    return {};
}

} // namespace

bool loadFlacInSegments(const std::string& path, DecodedAudio& out, const SegmentPlan& plan) {
    configureLibrary();
    try {
        FfmpegDecoder probe(0);
        std::string ignored;
        if (!probe.open(path, ignored)) return false;
        const uint64_t frames = probe.segmentableFlacFrames();
        if (frames == 0) return false;
        return probe.decodeSegments(path, frames, out, plan);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool loadMp3InSegments(const std::string& path, DecodedAudio& out, const SegmentPlan& plan) {
    configureLibrary();
    try {
        FfmpegDecoder probe(0);
        std::string ignored;
        return probe.open(path, ignored) && probe.decodeMp3Segments(path, out, plan);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

Expected<void> loadAudioFileAVF(const std::string& path, DecodedAudio& out) {
    return runFfmpeg(path, 0, out);
}

Expected<void> loadEmbeddedWavAVF(const std::string& path, uint64_t startByte, DecodedAudio& out) {
    return runFfmpeg(path, startByte, out);
}

} // namespace quillbarrow::decode
