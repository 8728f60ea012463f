// The decoder's samples as planar float: libswresample converts any other sample format, with the
// layout and rate left as they are.
#include "files/decode_ffmpeg_decoder.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <algorithm>

namespace quillbarrow::decode {

bool isIntegerFormat(int format) {
    const AVSampleFormat packed = av_get_packed_sample_fmt(static_cast<AVSampleFormat>(format));
    return packed == AV_SAMPLE_FMT_U8 || packed == AV_SAMPLE_FMT_S16 ||
           packed == AV_SAMPLE_FMT_S32 || packed == AV_SAMPLE_FMT_S64;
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

} // namespace quillbarrow::decode
