/*
 * Holds planar audio in memory, edits it by frame ranges and derives a smoothed mono buffer at
 * kAnalysisRate from it. A successful cut, paste or load raises the revision, and the mono buffer
 * is made again only when the revision it was made at no longer matches. Ranges are half-open and
 * checked against the first channel alone, so the code relies on all channels having the same
 * length.
 */
#include "audio_graph.h"

#include "decode.h"

#include <cmath>

namespace quillbarrow {

namespace {

constexpr float kSmoothing = 0.85f;
constexpr float kSmoothingInput = 1.0f - kSmoothing; // 0.14999998 in single precision

// Needs at least one channel: the first gives the length, and the count is a divisor.
std::vector<float> channelMean(const PlanarChannels& channels) {
    const size_t n = channels.front().size();
    const float scale = 1.0f / static_cast<float>(channels.size());
    std::vector<float> mean(n);
    for (size_t i = 0; i < n; ++i) {
        float sum = 0.0f;
        for (const auto& ch : channels) sum += ch[i];
        mean[i] = sum * scale;
    }
    return mean;
}

// Below the analysis rate there is nothing to smooth away: interpolate linearly up to it.
std::vector<float> upsampleToAnalysisRate(const std::vector<float>& mean, uint32_t sampleRate) {
    // Input frames per output sample, below 1 here: at 8000 Hz it is about 0.726, so 4 frames give
    // ceil(5.51) = 6 samples, the last read at position 3.63.
    const double step = static_cast<double>(sampleRate) / kAnalysisRate;
    const size_t outCount = static_cast<size_t>(std::ceil(static_cast<double>(mean.size()) / step));
    std::vector<float> out(outCount);
    for (size_t j = 0; j < outCount; ++j) {
        const double pos = static_cast<double>(j) * step;
        const size_t i = static_cast<size_t>(pos);
        const double frac = pos - static_cast<double>(i);
        const float a = mean[i];
        // The last frame has no neighbour after it, so its value is held.
        const float b = i + 1 < mean.size() ? mean[i + 1] : a;
        out[j] = static_cast<float>(a + (b - a) * frac);
    }
    return out;
}

} // namespace

std::vector<float> mixDownForAnalysis(const PlanarChannels& channels, uint32_t sampleRate) {
    std::vector<float> out;
    mixDownForAnalysisInto(channels, sampleRate, out);
    return out;
}

void mixDownForAnalysisInto(const PlanarChannels& channels, uint32_t sampleRate,
                            std::vector<float>& out) {
    out.clear();
    if (channels.empty() || sampleRate == 0 || channels.front().empty()) return;
    if (sampleRate == kAnalysisRate) {
        out = channelMean(channels);
        return;
    }
    if (sampleRate < kAnalysisRate) {
        out = upsampleToAnalysisRate(channelMean(channels), sampleRate);
        return;
    }

    // One pass: mean, smoothing and decimation fused, so an hour of audio never needs a
    // full-rate temporary (and its page faults). The smoothing runs over every frame.
    const size_t n = channels.front().size();
    const size_t c = channels.size();
    const float scale = 1.0f / static_cast<float>(c);
    const double ratio = static_cast<double>(sampleRate) / kAnalysisRate;
    out.reserve(static_cast<size_t>(static_cast<double>(n) / ratio) + 2);
    float y = 0.0f;
    // The next frame to emit. The unrounded ratio is summed in acc so that rounding does not build
    // up: 48000 Hz has a ratio of about 4.354 and keeps frames 0, 4, 8, 13. The ratio is above 1
    // here, so keep moves on by at least one frame and the equality test cannot miss it.
    uint64_t keep = 0;
    double acc = 0.0;
    for (uint64_t i = 0; i < n; ++i) {
        float sum = 0.0f;
        for (size_t ch = 0; ch < c; ++ch) sum += channels[ch][i];
        y = kSmoothing * y + kSmoothingInput * (sum * scale);
        if (i == keep) {
            out.push_back(y);
            acc += ratio;
            keep = static_cast<uint64_t>(std::floor(acc));
        }
    }
}

// The lock covers the check and the refill, but callers read the returned reference after it is
// released, so the buffer must not be refilled for a new revision while one still reads it.
const std::vector<float>& AudioGraph::monoAnalysisBuffer() const {
    std::lock_guard lock(monoMutex_);
    if (monoRevision_ != revision) {
        // Refill in place: the old buffer's pages are already mapped, fresh ones cost more
        // than the mix-down itself on a long mix.
        mixDownForAnalysisInto(channels, sampleRate, monoBuffer_);
        monoRevision_ = revision;
    }
    return monoBuffer_;
}

bool AudioGraph::cutRange(uint64_t from, uint64_t to) {
    if (channels.empty() || channels.front().empty() || from >= to || channels.front().size() < to)
        return false;
    for (auto& ch : channels)
        ch.erase(ch.begin() + static_cast<ptrdiff_t>(from),
                 ch.begin() + static_cast<ptrdiff_t>(to));
    ++revision;
    return true;
}

PlanarChannels AudioGraph::copyRange(uint64_t from, uint64_t to) const {
    if (channels.empty() || channels.front().empty() || from >= to || channels.front().size() < to)
        return {};
    PlanarChannels out;
    out.reserve(channels.size());
    for (const auto& ch : channels)
        out.emplace_back(ch.begin() + static_cast<ptrdiff_t>(from),
                         ch.begin() + static_cast<ptrdiff_t>(to));
    return out;
}

// Without channels the data is taken whole and frame is ignored, provided a sample rate is already
// set. Otherwise the channel counts must match; a frame equal to the length appends.
bool AudioGraph::pasteAt(uint64_t frame, const PlanarChannels& data) {
    if (data.empty()) return false;
    if (channels.empty()) {
        if (sampleRate == 0) return false;
        channels = data;
        ++revision;
        return true;
    }
    if (data.size() != channels.size() || frame > channels.front().size()) return false;
    for (size_t c = 0; c < channels.size(); ++c)
        channels[c].insert(channels[c].begin() + static_cast<ptrdiff_t>(frame), data[c].begin(),
                           data[c].end());
    ++revision;
    return true;
}

double AudioGraph::durationSeconds() const {
    if (sampleRate == 0) return 0.0;
    return static_cast<double>(frameCount()) / static_cast<double>(sampleRate);
}

bool AudioGraph::loadFromFile(const std::string& path, std::string* error) {
    decode::DecodedAudio decoded;
    std::string message;
    if (decode::loadAudioFile(path, decoded, &message)) {
        // Moved out of the local result, so a long file's samples are not held twice.
        channels = std::move(decoded.channels);
        sampleRate = decoded.sampleRate;
        ++revision;
        return true;
    }
    channels.clear();
    sampleRate = 0;
    if (error) *error = message;
    return false;
}

} // namespace quillbarrow
