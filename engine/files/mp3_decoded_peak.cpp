// Reading an MP3 back as a meter does: LAME's own decoder, then the true-peak detector.
#include "files/mp3_decoded_peak.h"

#include <lame/lame.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace quillbarrow::mp3 {

namespace {

// Samples per channel held before they are measured: large enough that the history kept
// between pieces costs nothing.
constexpr size_t kMeasureBlock = 1 << 16;
constexpr size_t kReadBytes = 1 << 16;
// hip_decode's worst case per call: far more than the frames a 64 KiB read can hold.
constexpr size_t kDecodedFrames = 1 << 20;
constexpr float kShortScale = 1.0f / 32768.0f;

struct HipCloser {
    void operator()(hip_global_flags* hip) const { hip_decode_exit(hip); }
};

} // namespace

StreamingTruePeak::StreamingTruePeak(double sampleRate, size_t channels)
    : detector_(sampleRate), held_(channels) {}

void StreamingTruePeak::add(const float* interleaved, size_t frames) {
    const size_t channels = held_.size();
    for (size_t c = 0; c < channels; ++c) {
        std::vector<float>& to = held_[c];
        const size_t before = to.size();
        to.resize(before + frames);
        for (size_t i = 0; i < frames; ++i) to[before + i] = interleaved[i * channels + c];
    }
    if (!held_.empty() && held_[0].size() >= measured_ + kMeasureBlock + size_t(detector_.reach()))
        measure(false);
}

void StreamingTruePeak::measure(bool final) {
    const size_t reach = size_t(detector_.reach());
    for (std::vector<float>& x : held_) {
        // Samples whose interpolation needs samples not yet here wait for the next piece.
        const size_t end = final ? x.size() : x.size() - std::min(x.size(), reach);
        if (end > measured_)
            peak_ = std::max(peak_, detector_.peak(x.data(), x.size(), measured_, end - measured_));
    }
    if (final || held_.empty()) return;
    // Keep the history the next samples' interpolation reads.
    const size_t end = held_[0].size() - std::min(held_[0].size(), reach);
    const size_t drop = end - std::min(end, reach);
    for (std::vector<float>& x : held_) x.erase(x.begin(), x.begin() + ptrdiff_t(drop));
    measured_ = end - drop;
}

float StreamingTruePeak::peak() const {
    StreamingTruePeak last = *this;
    last.measure(true);
    return last.peak_;
}

std::optional<float> decodedTruePeak(std::FILE* file, long audioStart) {
    if (std::fseek(file, audioStart, SEEK_SET) != 0) return std::nullopt;
    std::unique_ptr<hip_global_flags, HipCloser> hip(hip_decode_init());
    if (!hip) return std::nullopt;
    std::vector<unsigned char> bytes(kReadBytes);
    std::vector<short> left(kDecodedFrames), right(kDecodedFrames);
    std::vector<float> frames;
    std::optional<StreamingTruePeak> meter;
    size_t channels = 0;
    for (;;) {
        const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
        if (got == 0) break;
        mp3data_struct header{};
        // One call decodes every complete frame the bytes hold; later calls with no bytes drain
        // what it kept back.
        for (size_t feed = got;; feed = 0) {
            const int n = hip_decode_headers(hip.get(), bytes.data(), feed, left.data(),
                                             right.data(), &header);
            if (n < 0) return std::nullopt;
            if (n == 0) break;
            if (!meter) {
                if (header.samplerate <= 0 || header.stereo < 1) return std::nullopt;
                channels = header.stereo >= 2 ? 2 : 1;
                meter.emplace(double(header.samplerate), channels);
            }
            frames.resize(size_t(n) * channels);
            for (size_t i = 0; i < size_t(n); ++i) {
                frames[i * channels] = float(left[i]) * kShortScale;
                if (channels == 2) frames[i * channels + 1] = float(right[i]) * kShortScale;
            }
            meter->add(frames.data(), size_t(n));
        }
    }
    if (std::ferror(file) || !meter) return std::nullopt;
    return meter->peak();
}

} // namespace quillbarrow::mp3
