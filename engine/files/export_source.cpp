// Range selection, rate conversion and channel mixing for the writers.
#include "files/export_source.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace quillbarrow {

namespace {

// Frames per channel converted at a time: large enough that the channels' parallel conversion
// pays for its threads, small enough to cost no memory worth counting (1 MiB for stereo).
constexpr size_t kConvertBlockFrames = size_t{1} << 17;

// Half-open: `to` is one past the last frame, so `to - from` is the length. exportRange never
// yields `from` above `to`, which keeps that unsigned subtraction from wrapping.
struct FrameRange {
    uint64_t from = 0, to = 0;
};

// With 300 frames, a request for 100 to 500 gives [100, 300), and one for 400 to 500 gives the
// empty [300, 300) rather than falling back to the whole audio.
FrameRange exportRange(const AudioGraph& audio, uint64_t startFrame, uint64_t endFrame) {
    // The audio model keeps its channels equally long; the shortest one bounds every read all
    // the same, so a damaged model cannot be read past a channel's end.
    uint64_t n = audio.frameCount();
    for (const auto& channel : audio.channels) n = std::min<uint64_t>(n, channel.size());
    if (startFrame < endFrame) return {std::min(startFrame, n), std::min(endFrame, n)};
    return {0, n};
}

} // namespace

std::optional<std::string> exportRateProblem(uint32_t targetSampleRate) {
    if (targetSampleRate == 0 ||
        (targetSampleRate >= kMinExportSampleRate && targetSampleRate <= kMaxExportSampleRate))
        return std::nullopt;
    return "targetSampleRate " + std::to_string(targetSampleRate) + " Hz out of range (" +
           std::to_string(kMinExportSampleRate) + " to " + std::to_string(kMaxExportSampleRate) +
           " Hz)";
}

uint64_t ExportSource::plannedFrames(const AudioGraph& audio, uint64_t startFrame,
                                     uint64_t endFrame, uint32_t targetSampleRate) {
    const FrameRange range = exportRange(audio, startFrame, endFrame);
    const uint64_t frames = range.to - range.from;
    // The zero check on the audio's own rate also keeps the division below from dividing by zero.
    if (targetSampleRate == 0 || targetSampleRate == audio.sampleRate || audio.sampleRate == 0)
        return frames;
    // The product is taken in double, so a long range cannot overflow an integer. 1000 frames from
    // 44100 to 48000 Hz come to 1088.4, rounded to 1088.
    return static_cast<uint64_t>(
        std::llround(static_cast<double>(frames) * targetSampleRate / audio.sampleRate));
}

Expected<void> ExportSource::prepare(const AudioGraph& audio, uint64_t startFrame,
                                     uint64_t endFrame, uint32_t targetSampleRate) {
    if (auto problem = exportRateProblem(targetSampleRate))
        return failure(ErrorCode::invalidArgument, std::move(*problem));
    const auto [from, to] = exportRange(audio, startFrame, endFrame);

    // Everything from an earlier prepare is dropped first, so one source can serve several
    // exports. A null `stream_` is what tells read() to take the in-place path.
    inPlace_.clear();
    stream_.reset();
    block_.clear();
    // Equal counters mean the block is used up, so the first converting read() fetches one.
    blockFrames_ = blockRead_ = 0;
    position_ = 0;
    sourceChannels_ = audio.channels.size();
    rate_ = audio.sampleRate;
    frames_ = to - from;
    const uint32_t outRate = targetSampleRate != 0 ? targetSampleRate : audio.sampleRate;
    if (outRate == audio.sampleRate) {
        for (const auto& channel : audio.channels) inPlace_.push_back(channel.data() + from);
        return {};
    }

    std::vector<std::span<const float>> range;
    for (const auto& channel : audio.channels) range.emplace_back(channel.data() + from, to - from);
    auto stream = StreamingResampler::create(std::move(range), audio.sampleRate, outRate);
    if (!stream) return failure(stream.error());
    stream_ = std::move(*stream);
    block_.assign(sourceChannels_, Channel(kConvertBlockFrames));
    // Replaces the source-rate count set above, since callers of frameCount() need the length at
    // the output rate.
    frames_ = plannedFrames(audio, startFrame, endFrame, targetSampleRate);
    rate_ = outRate;
    return {};
}

Expected<size_t> ExportSource::read(size_t count, size_t outChannels, float* out) {
    std::vector<const float*> at;
    size_t n = 0;
    if (!stream_) {
        // `position_` never passes `frames_` here, because each read is capped by what is left;
        // the subtraction cannot wrap.
        n = static_cast<size_t>(std::min<uint64_t>(count, frames_ - position_));
        for (const float* channel : inPlace_) at.push_back(channel + position_);
    } else {
        // A block is refilled only once fully handed out, so a read never spans two blocks and may
        // return less than `count` before the end. Asking for 100000 frames gives 100000 from a
        // full block of 131072, then 31072, so callers must go on until 0.
        if (blockRead_ == blockFrames_) {
            std::vector<float*> into;
            for (auto& channel : block_) into.push_back(channel.data());
            const Expected<size_t> got = stream_->read(kConvertBlockFrames, into);
            if (!got) return failure(got.error());
            // At the end of the stream this is 0, which makes `n` 0 as well.
            blockFrames_ = *got;
            blockRead_ = 0;
        }
        n = std::min(count, blockFrames_ - blockRead_);
        for (const auto& channel : block_) at.push_back(channel.data() + blockRead_);
        blockRead_ += n;
    }
    if (n > 0) interleave(at, n, outChannels, out);
    position_ += n;
    return n;
}

// Needs at least one source channel, and no more outputs than sources except for mono written as
// stereo.
void ExportSource::interleave(const std::vector<const float*>& channels, size_t count,
                              size_t outChannels, float* out) const {
    const size_t sources = channels.size();
    if (outChannels == 1) {
        const float divisor = float(sources);
        for (size_t i = 0; i < count; ++i) {
            float sum = channels[0][i];
            for (size_t c = 1; c < sources; ++c) sum += channels[c][i];
            out[i] = sum / divisor;
        }
        return;
    }
    for (size_t c = 0; c < outChannels; ++c) {
        const size_t source = outChannels == 2 && sources == 1 ? 0 : c;
        const float* in = channels[source];
        // Each pass fills one channel's slots: for stereo, channel 1 lands in out[1], out[3],
        // out[5].
        for (size_t i = 0; i < count; ++i) out[i * outChannels + c] = in[i];
    }
}

} // namespace quillbarrow
