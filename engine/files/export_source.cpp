// Range selection, rate conversion and channel mixing for the writers.
#include "files/export_source.h"

#include "model/resample.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace quillbarrow {

namespace {

struct FrameRange {
    uint64_t from = 0, to = 0;
};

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
    if (targetSampleRate == 0 || targetSampleRate == audio.sampleRate || audio.sampleRate == 0)
        return frames;
    return static_cast<uint64_t>(
        std::llround(static_cast<double>(frames) * targetSampleRate / audio.sampleRate));
}

bool ExportSource::prepare(const AudioGraph& audio, uint64_t startFrame, uint64_t endFrame,
                           uint32_t targetSampleRate, std::string* error) {
    if (auto problem = exportRateProblem(targetSampleRate)) {
        if (error) *error = *problem;
        return false;
    }
    const auto [from, to] = exportRange(audio, startFrame, endFrame);

    channels_.clear();
    converted_.clear();
    rate_ = audio.sampleRate;
    const uint32_t outRate = targetSampleRate != 0 ? targetSampleRate : audio.sampleRate;
    if (outRate == audio.sampleRate) {
        for (const auto& channel : audio.channels) channels_.push_back(channel.data() + from);
        frames_ = to - from;
        return true;
    }

    std::vector<std::span<const float>> range;
    for (const auto& channel : audio.channels) range.emplace_back(channel.data() + from, to - from);
    std::string message;
    converted_ = resampleViews(range, audio.sampleRate, outRate, &message);
    if (converted_.empty()) {
        if (error) *error = message;
        return false;
    }
    for (const auto& channel : converted_) channels_.push_back(channel.data());
    frames_ = converted_.front().size();
    rate_ = outRate;
    return true;
}

void ExportSource::interleave(uint64_t frame, size_t count, size_t outChannels, float* out) const {
    const size_t sources = channels_.size();
    if (outChannels == 1) {
        const float divisor = float(sources);
        for (size_t i = 0; i < count; ++i) {
            float sum = channels_[0][frame + i];
            for (size_t c = 1; c < sources; ++c) sum += channels_[c][frame + i];
            out[i] = sum / divisor;
        }
        return;
    }
    for (size_t c = 0; c < outChannels; ++c) {
        const size_t source = outChannels == 2 && sources == 1 ? 0 : c;
        const float* in = channels_[source] + frame;
        for (size_t i = 0; i < count; ++i) out[i * outChannels + c] = in[i];
    }
}

} // namespace quillbarrow
