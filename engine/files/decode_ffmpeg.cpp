// The system decoder: FFmpeg reads every format it knows. The file keeps its own sample rate and
// channel count; libswresample only turns the decoder's sample format into planar float
// (16-bit ÷ 32768, 32-bit × 2^−31, which is exact for 24-bit audio carried in 32 bits).
#include "files/decode.h"

#include "files/channel_memory.h"
#include "files/decode_budget.h"
#include "files/decode_capacity.h"
#include "files/decode_segments.h"
#include "files/flac_frame_start.h"
#include "model/available_cores.h"
#include "model/thread_team.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/adler32.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <unistd.h>

namespace quillbarrow::decode {

namespace {

constexpr unsigned kMaxSegmentThreads = 8;
// Segments per thread: threads that finish early take another, so a slow core does not hold up
// the end.
constexpr uint64_t kSegmentsPerThread = 3;

// The threads and the segment length for a file of `frames`: the plan's own where it names them
// (tests choose where the edges fall), else a few segments per thread.
struct SegmentShape {
    unsigned threads = 1;
    uint64_t segmentFrames = 0;
};
SegmentShape segmentShape(const SegmentPlan& plan, uint64_t frames) {
    SegmentShape shape;
    shape.threads =
        plan.threads > 0 ? plan.threads : std::min(kMaxSegmentThreads, availableCores());
    const uint64_t perThread = shape.threads * kSegmentsPerThread;
    shape.segmentFrames = plan.segmentFrames > 0
                              ? plan.segmentFrames
                              : std::max(kMinSegmentFrames, (frames + perThread - 1) / perThread);
    return shape;
}

// An MP3 frame leans on the frames before it (the bit reservoir reaches back up to 511 bytes, the
// filter banks overlap by a frame): a segment decodes this many packets before its first one and
// drops their samples, so its state is then that of a decode from the start.
constexpr size_t kMp3LeadInPackets = 16;

// Largest single allocation FFmpeg may make (bytes); its default is 2 GiB.
constexpr size_t kMaxLibraryAllocationBytes = size_t{256} << 20;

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

std::string ffmpegError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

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

bool isIntegerFormat(int format) {
    const AVSampleFormat packed = av_get_packed_sample_fmt(static_cast<AVSampleFormat>(format));
    return packed == AV_SAMPLE_FMT_U8 || packed == AV_SAMPLE_FMT_S16 ||
           packed == AV_SAMPLE_FMT_S32 || packed == AV_SAMPLE_FMT_S64;
}

// The names of every audio decoder, comma-separated: the only codecs FFmpeg may open for us,
// while it probes the streams as well as for decoding. Bytes that only look like audio (an image
// named .wav) then never reach an image or video decoder.
const std::string& audioDecoderNames() {
    static const std::string names = [] {
        std::string list;
        void* state = nullptr;
        while (const AVCodec* codec = av_codec_iterate(&state)) {
            if (!av_codec_is_decoder(codec) || codec->type != AVMEDIA_TYPE_AUDIO) continue;
            if (!list.empty()) list += ',';
            list += codec->name;
        }
        return list;
    }();
    return names;
}

// True when the container's header already lists its streams and none of them is audio: such a
// file is refused before FFmpeg decodes anything to learn more about its streams.
bool headerHasNoAudio(const AVFormatContext& format) {
    if ((format.ctx_flags & AVFMTCTX_NOHEADER) || format.nb_streams == 0) return false;
    for (unsigned i = 0; i < format.nb_streams; ++i)
        if (format.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return false;
    return true;
}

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

bool FfmpegDecoder::open(const std::string& path, std::string& error) {
    // Only plain files: a path that reads like "http:…" or "concat:…" must not reach the network
    // or another protocol, so the path goes in behind "file:" and nothing else is allowed.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "codec_whitelist", audioDecoderNames().c_str(), 0);
    // A WAV inside another file: the outer file's first bytes say nothing of it, so the format
    // is named rather than probed, and reading starts where the WAV does.
    const AVInputFormat* format = nullptr;
    if (startByte_ > 0) {
        format = av_find_input_format("wav");
        av_dict_set_int(&options, "skip_initial_bytes", static_cast<int64_t>(startByte_), 0);
    }
    AVFormatContext* raw = nullptr;
    int rc = avformat_open_input(&raw, ("file:" + path).c_str(), format, &options);
    av_dict_free(&options);
    if (rc < 0) {
        error = "avformat_open_input: " + ffmpegError(rc);
        return false;
    }
    format_.reset(raw);
    if (headerHasNoAudio(*format_)) {
        error = "no audio stream";
        return false;
    }
    if ((rc = avformat_find_stream_info(format_.get(), nullptr)) < 0) {
        error = "avformat_find_stream_info: " + ffmpegError(rc);
        return false;
    }
    streamIndex_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (streamIndex_ < 0) {
        error = "no audio stream";
        return false;
    }
    const AVStream* stream = format_->streams[streamIndex_];
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder || decoder->type != AVMEDIA_TYPE_AUDIO) {
        error = std::string("avcodec_find_decoder: no decoder for ") +
                avcodec_get_name(stream->codecpar->codec_id);
        return false;
    }
    codec_.reset(avcodec_alloc_context3(decoder));
    if (!codec_ || !frame_) {
        error = "avcodec_alloc_context3: out of memory";
        return false;
    }
    if ((rc = avcodec_parameters_to_context(codec_.get(), stream->codecpar)) < 0) {
        error = "avcodec_parameters_to_context: " + ffmpegError(rc);
        return false;
    }
    const std::string_view container = format_->iformat->name;
    oggVorbis_ = container == "ogg" && stream->codecpar->codec_id == AV_CODEC_ID_VORBIS;
    statedLengthIsExact_ = oggVorbis_ || container.find("mp4") != std::string_view::npos;
    if (oggVorbis_) codec_->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    if ((rc = avcodec_open2(codec_.get(), decoder, nullptr)) < 0) {
        error = "avcodec_open2: " + ffmpegError(rc);
        return false;
    }
    channelCount_ = codec_->ch_layout.nb_channels;
    sampleRate_ = codec_->sample_rate;
    if (channelCount_ <= 0 || sampleRate_ <= 0 || stream->duration == 0) {
        error = "empty or zero-channel audio";
        return false;
    }
    if (auto problem = sampleRateProblem(sampleRate_)) {
        error = *problem;
        return false;
    }
    return true;
}

// The stream's length in frames when the container states it, else the whole file's duration;
// 0 when neither is known.
uint64_t FfmpegDecoder::lengthHint() const {
    const AVStream* stream = format_->streams[streamIndex_];
    int64_t frames = 0;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        frames = av_rescale_q(stream->duration, stream->time_base, AVRational{1, sampleRate_});
    else if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0)
        frames = av_rescale(format_->duration, sampleRate_, AV_TIME_BASE);
    return frames > 0 ? static_cast<uint64_t>(frames) : 0;
}

// MP4 and QuickTime (the edit list) and Ogg (the last page's granule position) state the exact
// length of their audio, but this FFmpeg only drops the encoder's priming at the start of an
// MP4 and still delivers the padding of its last packet (up to one AAC frame), and it trims
// the last Vorbis packet of an Ogg file by the wrong amount, losing up to a short block of
// real audio. So Vorbis in Ogg is decoded with its end untrimmed, and both are cut to the
// stated length here. Other containers' lengths may be estimates and are not trusted.
void FfmpegDecoder::trimEncoderPadding(DecodedAudio& out) const {
    if (!statedLengthIsExact_) return;
    const AVStream* stream = format_->streams[streamIndex_];
    if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0) return;
    const int64_t stated =
        av_rescale_q(stream->duration, stream->time_base, AVRational{1, sampleRate_});
    for (auto& channel : out.channels)
        if (channel.size() > static_cast<uint64_t>(stated)) channel.resize(stated);
}

bool FfmpegDecoder::prepareConverter(const AVFrame& frame, std::string& error) {
    if (converter_ && converterFormat_ == frame.format) return true;
    converter_.reset();
    // Same layout and rate on both sides: the converter changes the sample format only.
    // (This FFmpeg's signature takes the layouts non-const; it only reads them.)
    auto* layout = const_cast<AVChannelLayout*>(&frame.ch_layout);
    SwrContext* raw = nullptr;
    int rc = swr_alloc_set_opts2(&raw, layout, AV_SAMPLE_FMT_FLTP, frame.sample_rate, layout,
                                 static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0,
                                 nullptr);
    converter_.reset(raw);
    if (rc >= 0) rc = swr_init(converter_.get());
    if (rc < 0) {
        error = "swr_init: " + ffmpegError(rc);
        return false;
    }
    converterFormat_ = frame.format;
    return true;
}

// Frames to drop from the start of a decoded frame when the decoder leaves skipping to us.
size_t FfmpegDecoder::startSkip(const AVFrame& frame) const {
    if (!oggVorbis_) return 0;
    const AVFrameSideData* side = av_frame_get_side_data(&frame, AV_FRAME_DATA_SKIP_SAMPLES);
    return side && side->size >= 4 ? AV_RL32(side->data) : 0;
}

bool FfmpegDecoder::withinBudget(const DecodedAudio& out, size_t adding, std::string& error) const {
    auto problem = budget_->problem(out.channels.front().size() + adding);
    if (problem) error = std::move(*problem);
    return !problem;
}

bool FfmpegDecoder::append(const AVFrame& frame, DecodedAudio& out, std::string& error) {
    const int count = frame.nb_samples;
    if (count <= 0) return true;
    if (frame.ch_layout.nb_channels != channelCount_ || frame.sample_rate != sampleRate_) {
        error = "channel count or sample rate changes within the stream";
        return false;
    }
    integersOnly_ = integersOnly_ && isIntegerFormat(frame.format);
    const auto frames = static_cast<size_t>(count);
    const size_t skip = std::min(startSkip(frame), frames);
    if (!withinBudget(out, frames - skip, error)) return false;
    if (frame.format == AV_SAMPLE_FMT_FLTP) {
        for (int c = 0; c < channelCount_; ++c) {
            const auto* src = reinterpret_cast<const float*>(frame.extended_data[c]);
            out.channels[c].insert(out.channels[c].end(), src + skip, src + frames);
        }
        return true;
    }
    if (!prepareConverter(frame, error)) return false;
    if (scratch_.empty() || scratch_.front().size() < frames) {
        scratch_.assign(channelCount_, std::vector<float>(frames));
        scratchPointers_.clear();
        for (auto& s : scratch_) scratchPointers_.push_back(s.data());
    }
    const int converted =
        swr_convert(converter_.get(), reinterpret_cast<uint8_t**>(scratchPointers_.data()), count,
                    const_cast<const uint8_t**>(frame.extended_data), count);
    if (converted < 0) {
        error = "swr_convert: " + ffmpegError(converted);
        return false;
    }
    for (int c = 0; c < channelCount_; ++c)
        if (size_t(converted) > skip)
            out.channels[c].insert(out.channels[c].end(), scratch_[c].begin() + skip,
                                   scratch_[c].begin() + converted);
    return true;
}

// Takes every frame the decoder has ready. A damaged packet is skipped, as a player would.
bool FfmpegDecoder::receiveFrames(DecodedAudio& out, std::string& error) {
    for (;;) {
        const int rc = avcodec_receive_frame(codec_.get(), frame_.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF || rc == AVERROR_INVALIDDATA) return true;
        if (rc < 0) {
            error = "avcodec_receive_frame: " + ffmpegError(rc);
            return false;
        }
        const bool ok = append(*frame_, out, error);
        av_frame_unref(frame_.get());
        if (!ok) return false;
    }
}

bool FfmpegDecoder::run(const std::string& path, DecodedAudio& out, std::string& error) {
    if (!open(path, error)) return false;
    out.sampleRate = static_cast<uint32_t>(sampleRate_);
    resetChannels(out.channels, static_cast<size_t>(channelCount_));
    budget_.emplace(out.sampleRate, out.channels.size());
    // A header that declares more audio than fits is refused before anything is decoded: growing
    // towards the budget first would take the memory the refusal is meant to keep.
    if (auto problem = budget_->problem(lengthHint())) {
        error = std::move(*problem);
        return false;
    }
    if (const uint64_t frames = segmentableFlacFrames(); frames >= 2 * kMinSegmentFrames) {
        if (decodeSegments(path, frames, out, {})) return true;
        resetChannels(out.channels, static_cast<size_t>(channelCount_));
    } else if (segmentableMp3()) {
        if (decodeMp3Segments(path, out, {})) return true;
        resetChannels(out.channels, static_cast<size_t>(channelCount_));
    }
    const int64_t fileBytes = avio_size(format_->pb);
    reserveFrames(out.channels, std::min(lengthHint(), budget_->maxFrames()),
                  fileBytes > 0 ? static_cast<uint64_t>(fileBytes) : 0);

    std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    if (!packet) {
        error = "av_packet_alloc: out of memory";
        return false;
    }
    for (;;) {
        int rc = av_read_frame(format_.get(), packet.get());
        if (rc == AVERROR_EOF) break;
        if (rc < 0) {
            error = "av_read_frame: " + ffmpegError(rc);
            return false;
        }
        if (packet->stream_index == streamIndex_) {
            rc = avcodec_send_packet(codec_.get(), packet.get());
            av_packet_unref(packet.get());
            if (rc < 0 && rc != AVERROR_INVALIDDATA && rc != AVERROR(EAGAIN)) {
                error = "avcodec_send_packet: " + ffmpegError(rc);
                return false;
            }
            if (!receiveFrames(out, error)) return false;
        } else {
            av_packet_unref(packet.get());
        }
    }
    avcodec_send_packet(codec_.get(), nullptr); // drain the decoder's delayed frames
    if (!receiveFrames(out, error)) return false;
    trimEncoderPadding(out);
    if (out.channels.front().empty()) {
        error = "empty or zero-channel audio";
        return false;
    }
    out.fromIntegers = integersOnly_;
    return true;
}

uint64_t FfmpegDecoder::segmentableFlacFrames() const {
    const AVStream* stream = format_->streams[streamIndex_];
    if (startByte_ > 0 || std::string_view(format_->iformat->name) != "flac" ||
        stream->codecpar->codec_id != AV_CODEC_ID_FLAC || stream->duration == AV_NOPTS_VALUE ||
        stream->duration <= 0 || stream->time_base.num != 1 || stream->time_base.den != sampleRate_)
        return 0;
    // The segments' channels are sized and mapped in from the header's length before a sample is
    // read: a length the file's size could not hold is a lie, decoded as it streams instead.
    const int64_t fileBytes = avio_size(format_->pb);
    const auto frames = static_cast<uint64_t>(stream->duration);
    if (fileBytes <= 0 || frames > plausibleFrames(static_cast<uint64_t>(fileBytes),
                                                   static_cast<size_t>(std::max(channelCount_, 1))))
        return 0;
    return frames;
}

template <typename Usable, typename Decode>
bool FfmpegDecoder::onSegmentReaders(const std::string& path, unsigned threads, uint64_t segments,
                                     const Usable& usable, const Decode& decode,
                                     bool* integersOnly) const {
    std::atomic<uint64_t> next{0};
    std::atomic<bool> failed{false}, integers{true};
    runOnThreads(std::min<uint64_t>(threads, segments), [&] {
        try {
            FfmpegDecoder reader(0);
            std::string ignored;
            if (!reader.open(path, ignored) || reader.channelCount_ != channelCount_ ||
                reader.sampleRate_ != sampleRate_ || !usable(reader)) {
                failed = true;
                return;
            }
            for (uint64_t s = next++; s < segments && !failed; s = next++)
                if (!decode(reader, s)) failed = true;
            if (!reader.integersOnly_) integers = false;
        } catch (const std::bad_alloc&) {
            failed = true;
        }
    });
    if (integersOnly) *integersOnly = integers;
    return !failed;
}

bool FfmpegDecoder::decodeSegments(const std::string& path, uint64_t frames, DecodedAudio& out,
                                   const SegmentPlan& plan) const {
    const SegmentShape shape = segmentShape(plan, frames);
    const unsigned threads = shape.threads;
    const uint64_t segmentFrames = shape.segmentFrames;
    const uint64_t segments = (frames + segmentFrames - 1) / segmentFrames;
    if (SampleBudget(static_cast<uint32_t>(sampleRate_), static_cast<size_t>(channelCount_))
            .problem(frames))
        return false;
    sizeChannels(out.channels, static_cast<size_t>(channelCount_), frames, threads);
    bool integersOnly = true;
    const bool decoded = onSegmentReaders(
        path, threads, segments,
        [&](const FfmpegDecoder& reader) { return reader.segmentableFlacFrames() == frames; },
        [&](FfmpegDecoder& reader, uint64_t s) {
            const uint64_t first = s * segmentFrames;
            return reader.decodeSpan(first, std::min(frames, first + segmentFrames), frames,
                                     out.channels);
        },
        &integersOnly);
    if (!decoded) return false;
    out.sampleRate = static_cast<uint32_t>(sampleRate_);
    out.fromIntegers = integersOnly;
    return true;
}

// Writes the part of `frame` (first sample `start`) that falls in [first, end) to its place.
bool FfmpegDecoder::place(const AVFrame& frame, uint64_t start, uint64_t first, uint64_t end,
                          std::vector<std::vector<float>>& channels) {
    const auto count = static_cast<uint64_t>(frame.nb_samples);
    const uint64_t from = std::max(start, first), to = std::min(start + count, end);
    if (from >= to) return true;
    const size_t skip = from - start, length = to - from;
    integersOnly_ = integersOnly_ && isIntegerFormat(frame.format);
    if (frame.format == AV_SAMPLE_FMT_FLTP) {
        for (int c = 0; c < channelCount_; ++c)
            std::copy_n(reinterpret_cast<const float*>(frame.extended_data[c]) + skip, length,
                        channels[c].data() + from);
        return true;
    }
    std::string ignored;
    if (!prepareConverter(frame, ignored)) return false;
    // A frame that lies whole in the span is converted where it belongs; one across its edge
    // goes through the scratch arrays and only its part in the span is kept.
    const bool whole = skip == 0 && length == count;
    if (!whole && (scratch_.empty() || scratch_.front().size() < count)) {
        scratch_.assign(channelCount_, std::vector<float>(count));
        scratchPointers_.clear();
        for (auto& s : scratch_) scratchPointers_.push_back(s.data());
    }
    std::vector<float*> targets(channelCount_);
    for (int c = 0; c < channelCount_; ++c)
        targets[c] = whole ? channels[c].data() + from : scratchPointers_[c];
    const int converted =
        swr_convert(converter_.get(), reinterpret_cast<uint8_t**>(targets.data()), frame.nb_samples,
                    const_cast<const uint8_t**>(frame.extended_data), frame.nb_samples);
    if (converted != frame.nb_samples) return false;
    if (!whole)
        for (int c = 0; c < channelCount_; ++c)
            std::copy_n(scratch_[c].data() + skip, length, channels[c].data() + from);
    return true;
}

// Decodes the frames from the one holding sample `first` up to sample `end` into `channels`.
// False when the frames do not line up: the seek landed after `first`, a frame's number is not
// where the previous one ended, a packet did not decode to one frame, or (for the last segment)
// the frames do not end exactly at the stated length `total`.
bool FfmpegDecoder::decodeSpan(uint64_t first, uint64_t end, uint64_t total,
                               std::vector<std::vector<float>>& channels) {
    const AVStream* stream = format_->streams[streamIndex_];
    if (av_seek_frame(format_.get(), streamIndex_, static_cast<int64_t>(first),
                      AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    avcodec_flush_buffers(codec_.get());
    if (!flacBlockSize_)
        flacBlockSize_ =
            flacFixedBlockSize(stream->codecpar->extradata,
                               static_cast<size_t>(std::max(0, stream->codecpar->extradata_size)));
    const bool last = end == total;
    std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    if (!packet) return false;
    std::optional<uint64_t> reached; // where the frames decoded so far end
    for (;;) {
        const int rc = av_read_frame(format_.get(), packet.get());
        if (rc == AVERROR_EOF) break;
        if (rc < 0) return false;
        if (packet->stream_index != streamIndex_) {
            av_packet_unref(packet.get());
            continue;
        }
        const auto start =
            flacFrameStart(packet->data, static_cast<size_t>(packet->size), flacBlockSize_);
        if (!start || (reached && *start != *reached) || (!reached && *start > first) ||
            (last && *start >= total)) {
            av_packet_unref(packet.get());
            return false;
        }
        if (*start >= end) { // the next segment's first frame
            av_packet_unref(packet.get());
            break;
        }
        const int sent = avcodec_send_packet(codec_.get(), packet.get());
        av_packet_unref(packet.get());
        if (sent < 0 || avcodec_receive_frame(codec_.get(), frame_.get()) < 0) return false;
        const bool fits = frame_->nb_samples > 0 &&
                          frame_->ch_layout.nb_channels == channelCount_ &&
                          frame_->sample_rate == sampleRate_ &&
                          (!last || *start + uint64_t(frame_->nb_samples) <= total);
        const bool placed = fits && place(*frame_, *start, first, end, channels);
        reached = *start + static_cast<uint64_t>(frame_->nb_samples);
        av_frame_unref(frame_.get());
        // One packet is one frame: a second one would have no number of its own.
        if (!placed || avcodec_receive_frame(codec_.get(), frame_.get()) != AVERROR(EAGAIN))
            return false;
        if (!last && *reached >= end) break;
    }
    return reached && *reached >= end && (!last || *reached == total);
}

// One packet of an MP3 file as the demuxer read it: where its bytes lie in the file and their
// checksum (a segment reads them again on its own), the encoder delay and padding FFmpeg drops
// from its frame, and the samples the frame then gives.
struct FfmpegDecoder::Mp3Packet {
    int64_t pos = 0;
    int size = 0;
    uint32_t checksum = 0;
    bool trims = false; // the packet carries skip side data
    uint32_t skipStart = 0, skipEnd = 0;
    uint64_t samples = 0;
};

namespace {

// Samples per frame from an MPEG audio frame header; 0 for anything else.
uint64_t mpegFrameSamples(const uint8_t* header, int size) {
    if (size < 4 || header[0] != 0xFF || (header[1] & 0xE0) != 0xE0) return 0;
    const int version = (header[1] >> 3) & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = (header[1] >> 1) & 3;   // 3: I, 2: II, 1: III
    if (version == 1 || layer == 0) return 0;
    if (layer == 3) return 384;
    if (layer == 2 || version == 3) return 1152;
    return 576;
}

} // namespace

bool FfmpegDecoder::segmentableMp3() const {
    const AVStream* stream = format_->streams[streamIndex_];
    return startByte_ == 0 && std::string_view(format_->iformat->name) == "mp3" &&
           stream->codecpar->codec_id == AV_CODEC_ID_MP3 && lengthHint() >= 2 * kMinSegmentFrames;
}

// Reads every packet of the stream once, without decoding, and works out the samples each will
// give the way FFmpeg's decoding drops the encoder delay (carried over to the next frame when it
// is longer than one) and the padding (only when it fits the frame). False for a packet that is
// no MPEG audio frame or whose bytes are not where it says.
bool FfmpegDecoder::listMp3Packets(std::vector<Mp3Packet>& packets) {
    std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    if (!packet) return false;
    uint64_t skipping = 0;
    for (;;) {
        const int rc = av_read_frame(format_.get(), packet.get());
        if (rc == AVERROR_EOF) break;
        if (rc < 0) return false;
        if (packet->stream_index != streamIndex_) {
            av_packet_unref(packet.get());
            continue;
        }
        Mp3Packet p;
        p.pos = packet->pos;
        p.size = packet->size;
        p.checksum = av_adler32_update(1, packet->data, static_cast<size_t>(packet->size));
        size_t sideSize = 0;
        if (const uint8_t* side =
                av_packet_get_side_data(packet.get(), AV_PKT_DATA_SKIP_SAMPLES, &sideSize);
            side && sideSize >= 10) {
            p.trims = true;
            p.skipStart = AV_RL32(side);
            p.skipEnd = AV_RL32(side + 4);
            skipping = p.skipStart;
        }
        uint64_t samples = mpegFrameSamples(packet->data, packet->size);
        av_packet_unref(packet.get());
        if (samples == 0 || p.pos < 0 ||
            (!packets.empty() && p.pos < packets.back().pos + packets.back().size))
            return false;
        const uint64_t skipped = std::min(skipping, samples);
        skipping -= skipped;
        samples -= skipped;
        if (p.skipEnd > 0 && p.skipEnd <= samples) samples -= p.skipEnd;
        p.samples = samples;
        packets.push_back(p);
    }
    return !packets.empty();
}

bool FfmpegDecoder::decodeMp3Segments(const std::string& path, DecodedAudio& out,
                                      const SegmentPlan& plan) const {
    FfmpegDecoder lister(0);
    std::string ignored;
    std::vector<Mp3Packet> packets;
    if (!lister.open(path, ignored) || !lister.listMp3Packets(packets)) return false;
    std::vector<uint64_t> offsets(packets.size() + 1, 0); // where each packet's samples go
    for (size_t i = 0; i < packets.size(); ++i) offsets[i + 1] = offsets[i] + packets[i].samples;
    const uint64_t frames = offsets.back();
    if (frames == 0 ||
        SampleBudget(static_cast<uint32_t>(sampleRate_), static_cast<size_t>(channelCount_))
            .problem(frames))
        return false;
    const SegmentShape shape = segmentShape(plan, frames);
    const unsigned threads = shape.threads;
    const uint64_t segmentFrames = shape.segmentFrames;
    // Segments begin at the first packet whose samples start at or after each multiple of the
    // segment length.
    std::vector<size_t> starts{0};
    for (uint64_t at = segmentFrames; at < frames; at += segmentFrames) {
        const size_t i = static_cast<size_t>(
            std::lower_bound(offsets.begin(), offsets.end() - 1, at) - offsets.begin());
        if (i > starts.back() && i < packets.size()) starts.push_back(i);
    }
    starts.push_back(packets.size());
    const size_t segments = starts.size() - 1;

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    sizeChannels(out.channels, static_cast<size_t>(channelCount_), frames, threads);
    const bool decoded = onSegmentReaders(
        path, threads, segments, [](const FfmpegDecoder&) { return true; },
        [&](FfmpegDecoder& reader, uint64_t s) {
            const size_t first = starts[s], end = starts[s + 1];
            return reader.decodeMp3Span(fd, packets, first, end, offsets[first], offsets[end],
                                        out.channels);
        });
    if (!decoded) return false;
    out.sampleRate = static_cast<uint32_t>(sampleRate_);
    return true;
}

// Decodes packets [first, end) into samples [at, until) of `channels`, after the lead-in packets
// before them. False when a packet's bytes differ from the listing's, a packet of the span does
// not decode, or the samples do not fill the span exactly.
bool FfmpegDecoder::decodeMp3Span(int fd, const std::vector<Mp3Packet>& packets, size_t first,
                                  size_t end, uint64_t at, uint64_t until,
                                  std::vector<std::vector<float>>& channels) {
    const size_t from = first - std::min(first, kMp3LeadInPackets);
    const int64_t base = packets[from].pos;
    const uint64_t bytes =
        static_cast<uint64_t>(packets[end - 1].pos + packets[end - 1].size - base);
    // The span is read whole; a file that is mostly something else between its frames is left to
    // the decode from the start, which reads a packet at a time.
    uint64_t packetBytes = 0;
    for (size_t i = from; i < end; ++i) packetBytes += static_cast<uint64_t>(packets[i].size);
    if (bytes > 2 * packetBytes + (uint64_t{1} << 20)) return false;
    std::vector<uint8_t> buffer(bytes + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    for (uint64_t done = 0; done < bytes;) {
        const ssize_t n = ::pread(fd, buffer.data() + done, bytes - done,
                                  static_cast<off_t>(static_cast<uint64_t>(base) + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<uint64_t>(n);
    }
    avcodec_flush_buffers(codec_.get());
    std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    if (!packet) return false;
    uint64_t cursor = at;
    const bool last = end == packets.size();
    auto take = [&](bool keep) {
        for (;;) {
            const int rc = avcodec_receive_frame(codec_.get(), frame_.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) return !keep; // a lead-in frame may lack its reservoir
            const auto count = static_cast<uint64_t>(std::max(0, frame_->nb_samples));
            bool ok = true;
            if (keep) {
                ok = frame_->ch_layout.nb_channels == channelCount_ &&
                     frame_->sample_rate == sampleRate_ && cursor + count <= until &&
                     place(*frame_, cursor, cursor, cursor + count, channels);
                cursor += count;
            }
            av_frame_unref(frame_.get());
            if (!ok) return false;
        }
    };
    for (size_t i = from; i < end; ++i) {
        const Mp3Packet& p = packets[i];
        uint8_t* data = buffer.data() + (p.pos - base);
        if (av_adler32_update(1, data, static_cast<size_t>(p.size)) != p.checksum) return false;
        packet->data = data;
        packet->size = p.size;
        if (p.trims) {
            uint8_t* side = av_packet_new_side_data(packet.get(), AV_PKT_DATA_SKIP_SAMPLES, 10);
            if (!side) return false;
            AV_WL32(side, p.skipStart);
            AV_WL32(side + 4, p.skipEnd);
        }
        const bool keep = i >= first;
        const int rc = avcodec_send_packet(codec_.get(), packet.get());
        av_packet_free_side_data(packet.get());
        packet->data = nullptr;
        packet->size = 0;
        if (rc < 0 && keep) return false;
        if (!take(keep)) return false;
    }
    if (last) { // the decoder's delayed frames, as a decode from the start drains them
        avcodec_send_packet(codec_.get(), nullptr);
        if (!take(true)) return false;
    }
    return cursor == until;
}

} // namespace

namespace {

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
