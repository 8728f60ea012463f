// Opening a file through FFmpeg: only plain files, only audio decoders, and the probe of the
// stream the decode reads (its channels, rate and stated length).
#include "files/decode_ffmpeg_decoder.h"

extern "C" {
#include <libavutil/error.h>
}

#include <string_view>

namespace quillbarrow::decode {

std::string ffmpegError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

namespace {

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

} // namespace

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

} // namespace quillbarrow::decode
