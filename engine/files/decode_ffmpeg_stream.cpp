// The decode from the start: every packet of the audio stream in turn, each frame appended as it
// comes, within the sample budget; a long FLAC or MP3 file goes to the segmented decode first.
#include "files/decode_ffmpeg_decoder.h"

#include "files/decode_capacity.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}

#include <algorithm>

namespace quillbarrow::decode {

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

int FfmpegDecoder::readStreamPacket(AVPacket& packet) {
    for (;;) {
        const int rc = av_read_frame(format_.get(), &packet);
        if (rc < 0 || packet.stream_index == streamIndex_) return rc;
        av_packet_unref(&packet);
    }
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
        int rc = readStreamPacket(*packet);
        if (rc == AVERROR_EOF) break;
        if (rc < 0) {
            error = "av_read_frame: " + ffmpegError(rc);
            return false;
        }
        rc = avcodec_send_packet(codec_.get(), packet.get());
        av_packet_unref(packet.get());
        if (rc < 0 && rc != AVERROR_INVALIDDATA && rc != AVERROR(EAGAIN)) {
            error = "avcodec_send_packet: " + ffmpegError(rc);
            return false;
        }
        if (!receiveFrames(out, error)) return false;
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

} // namespace quillbarrow::decode
