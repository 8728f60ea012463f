#include "repair/pitch_render.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillbarrow::repair {

namespace {

// The pitch is set once per block and holds for the whole block, so the glide is evaluated at
// each block's middle.
//
// The short analysis window of the finer engine: the correction is a matter of cents, where it
// sounds the same as the long window, and it renders about 2.5 times faster, which keeps matching
// a three-minute recording well under a quarter of a minute.
constexpr size_t kBlockFrames = 4096;
constexpr double kCentsPerOctave = 1200.0;

double pitchScale(double cents) {
    return std::exp2(cents / kCentsPerOctave);
}

// The correction in cents for the block of input frames starting at `at`.
double correctionAt(int64_t at, int64_t startFrame, int64_t endFrame, double startCents,
                    double endCents) {
    double g = 1.0;
    if (endFrame > startFrame)
        g = std::clamp(
            static_cast<double>(at - startFrame + static_cast<int64_t>(kBlockFrames / 2)) /
                static_cast<double>(endFrame - startFrame),
            0.0, 1.0);
    return -(startCents + (endCents - startCents) * g);
}

} // namespace

PlanarChannels pitchMatchRecording(const PlanarChannels& recording, uint32_t sampleRate,
                                   int64_t startFrame, int64_t endFrame, double startCents,
                                   double endCents) {
    using RubberBand::RubberBandStretcher;
    const size_t channels = recording.size();
    const size_t frames = channels ? recording.front().size() : 0;
    if (channels == 0 || frames == 0 || sampleRate == 0 || !std::isfinite(startCents) ||
        !std::isfinite(endCents))
        throw std::runtime_error("Could not pitch-match the replacement recording.");

    std::unique_ptr<RubberBandStretcher> stretcher;
    try {
        stretcher = std::make_unique<RubberBandStretcher>(
            sampleRate, channels,
            RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionEngineFiner |
                RubberBandStretcher::OptionWindowShort |
                RubberBandStretcher::OptionChannelsTogether,
            1.0, pitchScale(correctionAt(0, startFrame, endFrame, startCents, endCents)));
        stretcher->setMaxProcessSize(kBlockFrames);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("pitch shift engine: ") + e.what());
    }

    // Output is collected per channel; the processor's own delay is dropped afterwards.
    PlanarChannels out(channels);
    for (Channel& c : out) c.reserve(frames + kBlockFrames * 4);
    std::vector<std::vector<float>> scratch(channels, std::vector<float>(kBlockFrames));
    std::vector<float*> scratchPtrs(channels);
    for (size_t c = 0; c < channels; ++c) scratchPtrs[c] = scratch[c].data();

    auto drain = [&] {
        for (;;) {
            const int available = stretcher->available();
            if (available <= 0) return available;
            const size_t n = std::min<size_t>(available, kBlockFrames);
            const size_t got = stretcher->retrieve(scratchPtrs.data(), n);
            for (size_t c = 0; c < channels; ++c)
                out[c].insert(out[c].end(), scratch[c].begin(), scratch[c].begin() + got);
            if (got == 0) return 0;
        }
    };

    try {
        // Leading silence that lets the first output frame line up with the first input frame.
        std::vector<std::vector<float>> zeros(channels, std::vector<float>(kBlockFrames, 0.0f));
        std::vector<const float*> inPtrs(channels);
        size_t pad = stretcher->getPreferredStartPad();
        while (pad > 0) {
            const size_t n = std::min(pad, kBlockFrames);
            for (size_t c = 0; c < channels; ++c) inPtrs[c] = zeros[c].data();
            stretcher->process(inPtrs.data(), n, false);
            drain();
            pad -= n;
        }
        const size_t delay = stretcher->getStartDelay();

        for (size_t at = 0; at < frames; at += kBlockFrames) {
            const size_t n = std::min(kBlockFrames, frames - at);
            stretcher->setPitchScale(pitchScale(correctionAt(static_cast<int64_t>(at), startFrame,
                                                             endFrame, startCents, endCents)));
            for (size_t c = 0; c < channels; ++c) inPtrs[c] = recording[c].data() + at;
            stretcher->process(inPtrs.data(), n, at + n >= frames);
            drain();
        }
        // After the final block everything left is available at once; −1 marks the end.
        while (drain() > 0) {
        }

        for (Channel& c : out) {
            c.erase(c.begin(), c.begin() + static_cast<ptrdiff_t>(std::min(delay, c.size())));
            c.resize(frames, 0.0f);
        }
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("pitch shift render: ") + e.what());
    }
    if (out.empty() || out.front().empty())
        throw std::runtime_error("Could not pitch-match the replacement recording.");
    return out;
}

} // namespace quillbarrow::repair
