// A long FLAC file decoded in segments on several threads (decode_segments.h).
#include "files/decode_ffmpeg_segments.h"

#include "files/channel_memory.h"
#include "files/decode_capacity.h"
#include "files/flac_frame_start.h"

#include <cerrno>
#include <string_view>

namespace quillbarrow::decode {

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
        const int rc = readStreamPacket(*packet);
        if (rc == AVERROR_EOF) break;
        if (rc < 0) return false;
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

} // namespace quillbarrow::decode
