/*
 * Changes tempo at constant pitch with the Rubber Band stretcher in offline mode, which takes the
 * whole input twice: one pass to study it, one to process it. Both passes read the same blocks
 * through one helper, and output is drained and appended after each processed block. The result is
 * then cut or padded to the rounded length. Exceptions from the stretcher become an error text and
 * an empty result.
 */
#include "repair/time_stretch.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <vector>

namespace quillbarrow::studio {

namespace {

// Offline mode sees the whole input first; it is fed and drained in blocks no larger than the
// processor handles in one call.
constexpr size_t kBlockFrames = 16384;
// Factors outside this range are taken for a mistake rather than rendered.
constexpr double kMaxFactor = 64.0;
constexpr double kUnityTolerance = 1e-6;

void setError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

} // namespace

PlanarChannels timeStretch(const PlanarChannels& channels, uint32_t sampleRate, std::string* error,
                           double factor) {
    using RubberBand::RubberBandStretcher;
    // The negated comparison turns away a NaN factor as well.
    if (channels.empty() || !(factor > 0.0) || channels.front().empty()) return {};
    if (std::abs(factor - 1.0) < kUnityTolerance) return channels;
    const size_t count = channels.size();
    const size_t frames = channels.front().size();
    if (!(factor >= 1.0 / kMaxFactor && factor <= kMaxFactor) || sampleRate == 0) {
        setError(error, "time stretch engine: tempo factor out of range");
        return {};
    }
    // At factor 1.5, 48000 input frames give 32000. The range check above comes first because it
    // bounds this quotient to 64 times the input.
    const size_t outFrames = static_cast<size_t>(std::llround(frames / factor));

    std::unique_ptr<RubberBandStretcher> stretcher;
    try {
        // The time ratio is output length over input length, the inverse of the tempo factor:
        // factor 2 passes 0.5.
        stretcher = std::make_unique<RubberBandStretcher>(
            sampleRate, count,
            RubberBandStretcher::OptionProcessOffline | RubberBandStretcher::OptionEngineFiner |
                RubberBandStretcher::OptionChannelsTogether,
            1.0 / factor, 1.0);
        stretcher->setMaxProcessSize(kBlockFrames);
        stretcher->setExpectedInputDuration(frames);
    } catch (const std::exception& e) {
        setError(error, std::string("time stretch engine: ") + e.what());
        return {};
    }

    PlanarChannels out(count);
    for (auto& c : out) c.reserve(outFrames + kBlockFrames);
    std::vector<std::vector<float>> scratch(count, std::vector<float>(kBlockFrames));
    std::vector<float*> scratchPtrs(count);
    for (size_t c = 0; c < count; ++c) scratchPtrs[c] = scratch[c].data();
    std::vector<const float*> inPtrs(count);
    // Channels shorter than the first read as silence.
    std::vector<std::vector<float>> padded(count);
    // Points straight into the channel when it holds the whole block, otherwise into padded[c],
    // which a later call for the same channel overwrites. A 20000-frame channel asked for 16384
    // frames at 16384 gives 3616 samples, then 12768 zeros.
    auto input = [&](size_t c, size_t at, size_t n) -> const float* {
        if (channels[c].size() >= at + n) return channels[c].data() + at;
        padded[c].assign(n, 0.0f);
        if (channels[c].size() > at)
            std::copy(channels[c].begin() + at, channels[c].end(), padded[c].begin());
        return padded[c].data();
    };
    auto drain = [&] {
        int available;
        // Zero means more input is needed and −1 that all output has been taken; either ends the
        // loop.
        while ((available = stretcher->available()) > 0) {
            const size_t got =
                stretcher->retrieve(scratchPtrs.data(), std::min<size_t>(available, kBlockFrames));
            if (got == 0) break;
            for (size_t c = 0; c < count; ++c)
                out[c].insert(out[c].end(), scratch[c].begin(), scratch[c].begin() + got);
        }
        return available;
    };

    // Every block must be studied before the first is processed. 40000 frames go in as 16384,
    // 16384 and 7232, and only the last block carries the final flag.
    try {
        for (size_t at = 0; at < frames; at += kBlockFrames) {
            const size_t n = std::min(kBlockFrames, frames - at);
            for (size_t c = 0; c < count; ++c) inPtrs[c] = input(c, at, n);
            stretcher->study(inPtrs.data(), n, at + n >= frames);
        }
        for (size_t at = 0; at < frames; at += kBlockFrames) {
            const size_t n = std::min(kBlockFrames, frames - at);
            for (size_t c = 0; c < count; ++c) inPtrs[c] = input(c, at, n);
            stretcher->process(inPtrs.data(), n, at + n >= frames);
            drain();
        }
        drain();
    } catch (const std::exception& e) {
        setError(error, std::string("time stretch render: ") + e.what());
        return {};
    }
    // Offline processing already starts at the first input frame; only the tail is fitted.
    for (auto& c : out) c.resize(outFrames, 0.0f);
    return out;
}

} // namespace quillbarrow::studio
