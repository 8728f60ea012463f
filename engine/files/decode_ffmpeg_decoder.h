#pragma once

// The FFmpeg decoder shared by the files that decode through it: opening and probing, the decode
// from the start, the conversion to planar float and the segmented FLAC and MP3 decodes.

#include "files/decode.h"
#include "files/decode_budget.h"
#include "files/decode_segments.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillbarrow::decode {

// Owners of what FFmpeg allocates, each freed by FFmpeg's own call.
struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketCloser {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameCloser {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct SwrCloser {
    void operator()(SwrContext* s) const { swr_free(&s); }
};

// FFmpeg's text for an error code.
std::string ffmpegError(int code);

// True for a sample format of integers (packed or planar).
bool isIntegerFormat(int format);

// One decoding run: the opened file, its audio stream's decoder and the converter to planar
// float, made for the first frame and remade if the decoder's sample format changes.
class FfmpegDecoder {
  public:
    explicit FfmpegDecoder(uint64_t startByte) : startByte_(startByte) {}
    bool run(const std::string& path, DecodedAudio& out, std::string& error);

    bool open(const std::string& path, std::string& error);
    // The length of a plain FLAC file that states it, 0 for any other file.
    uint64_t segmentableFlacFrames() const;
    // Decodes the FLAC file this decoder opened, `frames` long, in segments (loadFlacInSegments).
    bool decodeSegments(const std::string& path, uint64_t frames, DecodedAudio& out,
                        const SegmentPlan& plan) const;

    // True for an MP3 file long enough to be decoded in segments.
    bool segmentableMp3() const;
    // Decodes the MP3 file this decoder opened in segments (loadMp3InSegments).
    bool decodeMp3Segments(const std::string& path, DecodedAudio& out,
                           const SegmentPlan& plan) const;

  private:
    struct Mp3Packet;
    // Runs `decode(reader, s)` for each segment s < `segments` on up to `threads` threads, each
    // with a reader of its own on `path` that opens with this decoder's channels and rate and
    // passes `usable(reader)`. False when a reader or a segment fails; `integersOnly` (when
    // given) is cleared when a reader decoded a frame of other samples.
    template <typename Usable, typename Decode>
    bool onSegmentReaders(const std::string& path, unsigned threads, uint64_t segments,
                          const Usable& usable, const Decode& decode,
                          bool* integersOnly = nullptr) const;
    bool listMp3Packets(std::vector<Mp3Packet>& packets);
    bool decodeMp3Span(int fd, const std::vector<Mp3Packet>& packets, size_t first, size_t end,
                       uint64_t at, uint64_t until, std::vector<std::vector<float>>& channels);
    bool decodeSpan(uint64_t first, uint64_t end, uint64_t total,
                    std::vector<std::vector<float>>& channels);
    bool place(const AVFrame& frame, uint64_t start, uint64_t first, uint64_t end,
               std::vector<std::vector<float>>& channels);
    // Reads the next packet of the audio stream into `packet`, passing over other streams'
    // packets: av_read_frame's result (AVERROR_EOF after the last).
    int readStreamPacket(AVPacket& packet);
    bool receiveFrames(DecodedAudio& out, std::string& error);
    bool append(const AVFrame& frame, DecodedAudio& out, std::string& error);
    bool prepareConverter(const AVFrame& frame, std::string& error);
    bool withinBudget(const DecodedAudio& out, size_t adding, std::string& error) const;
    uint64_t lengthHint() const;
    void trimEncoderPadding(DecodedAudio& out) const;
    size_t startSkip(const AVFrame& frame) const;

    std::unique_ptr<AVFormatContext, FormatCloser> format_;
    std::unique_ptr<AVCodecContext, CodecCloser> codec_;
    std::unique_ptr<AVFrame, FrameCloser> frame_{av_frame_alloc()};
    std::unique_ptr<SwrContext, SwrCloser> converter_;
    int converterFormat_ = AV_SAMPLE_FMT_NONE;
    bool integersOnly_ = true;         // every frame so far held integer samples
    bool oggVorbis_ = false;           // start skips applied here, the end cut to the length
    bool statedLengthIsExact_ = false; // the container's length is exact: cut the padding
    std::optional<SampleBudget> budget_;
    std::vector<std::vector<float>> scratch_;
    std::vector<float*> scratchPointers_;
    std::optional<uint32_t> flacBlockSize_; // a FLAC stream's fixed block size
    uint64_t startByte_ = 0;                // where a WAV held inside another file begins
    int streamIndex_ = -1;
    int channelCount_ = 0;
    int sampleRate_ = 0;
};

} // namespace quillbarrow::decode
