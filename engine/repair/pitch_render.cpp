#include "repair/pitch_render.h"

#include "analysis/chunked_work.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillbarrow::repair {

namespace {

// The time-pitch processor runs its finer engine with the short analysis window: the correction
// is a matter of cents, where that window sounds the same as the long one, and it renders about
// 2.5 times faster.
//
// Along a glide the pitch is set once per block and holds for the whole block, so the glide is
// evaluated at each block's middle.
constexpr size_t kBlockFrames = 4096;
constexpr double kCentsPerOctave = 1200.0;
// A correction whose ends differ by no more than this (cents, well inside what the pitch
// measurement itself can tell apart) is applied as one steady shift by their mean. A steady
// shift is a time stretch by the pitch factor followed by reading the stretched audio that much
// faster: the processor only stretches, and the read-back is a band-limited interpolation
// whose every output frame stands alone, so it is shared out over the cores. The processor's
// own resampler, which it needs to shift pitch by itself, is its costliest part and runs on one
// thread. A real glide changes the stretch from block to block, where the processor's output no
// longer lands exactly where the blocks' factors put it, so a glide is left to the processor.
constexpr double kSteadyCents = 1.0;
// Read-back kernel: a Kaiser-windowed sinc of 2 × kHalfTaps taps, tabulated at kKernelPhases
// fractional positions (linear in between); its cut-off sits at kPassband of the lower of the
// two Nyquist frequencies, so nothing folds back when the read runs faster than the rate.
constexpr int kHalfTaps = 32;
constexpr int kKernelPhases = 512;
constexpr double kKaiserBeta = 8.6;
constexpr double kPassband = 0.95;
// Output frames per unit of the shared-out read-back.
constexpr int64_t kReadSlice = int64_t{1} << 15;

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

// The zeroth-order modified Bessel function of the first kind (its series converges fast for
// the window's arguments).
double besselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

// Rows of 2 × kHalfTaps coefficients for fractional positions j ÷ kKernelPhases, j = 0 …
// kKernelPhases; row j weighs the frames floor(p) − kHalfTaps + 1 … floor(p) + kHalfTaps of a
// read at position p with p − floor(p) = j ÷ kKernelPhases. `cutoff` is a share of the Nyquist
// frequency. Each row sums to 1, so a constant stays exactly constant.
std::vector<float> readKernel(double cutoff) {
    constexpr int taps = 2 * kHalfTaps;
    std::vector<float> table(static_cast<size_t>((kKernelPhases + 1) * taps));
    const double norm = besselI0(kKaiserBeta);
    for (int j = 0; j <= kKernelPhases; ++j) {
        const double frac = static_cast<double>(j) / kKernelPhases;
        std::vector<double> row(taps);
        double sum = 0.0;
        for (int k = 0; k < taps; ++k) {
            const double t = static_cast<double>(k - kHalfTaps + 1) - frac;
            const double x = t / kHalfTaps;
            const double window =
                std::abs(x) >= 1.0 ? 0.0 : besselI0(kKaiserBeta * std::sqrt(1.0 - x * x)) / norm;
            const double arg = std::numbers::pi * cutoff * t;
            const double sinc = std::abs(arg) < 1e-12 ? 1.0 : std::sin(arg) / arg;
            row[k] = cutoff * sinc * window;
            sum += row[k];
        }
        for (int k = 0; k < taps; ++k)
            table[static_cast<size_t>(j * taps + k)] = static_cast<float>(row[k] / sum);
    }
    return table;
}

// The stretched audio read back `factor` times faster than it was stretched: output frame n
// reads it at position factor × n.
PlanarChannels readBack(const PlanarChannels& stretched, double factor, size_t frames) {
    const std::vector<float> kernel = readKernel(kPassband / std::max(1.0, factor));
    constexpr int taps = 2 * kHalfTaps;
    const int64_t length = static_cast<int64_t>(stretched.front().size());
    PlanarChannels out(stretched.size(), Channel(frames, 0.0f));
    const size_t slices = (frames + kReadSlice - 1) / kReadSlice;
    analysis::runChunks(slices, [&](size_t slice) {
        const size_t from = slice * static_cast<size_t>(kReadSlice);
        const size_t to = std::min(frames, from + static_cast<size_t>(kReadSlice));
        float weights[taps];
        for (size_t n = from; n < to; ++n) {
            const double p = factor * static_cast<double>(n);
            const double whole = std::floor(p);
            const double phase = (p - whole) * kKernelPhases;
            const int j = std::min(static_cast<int>(phase), kKernelPhases - 1);
            const float mix = static_cast<float>(phase - j);
            const float* lo = kernel.data() + static_cast<size_t>(j * taps);
            const float* hi = lo + taps;
            for (int k = 0; k < taps; ++k) weights[k] = lo[k] + (hi[k] - lo[k]) * mix;
            const int64_t first = static_cast<int64_t>(whole) - kHalfTaps + 1;
            const int kFrom = static_cast<int>(std::clamp<int64_t>(-first, 0, taps));
            const int kTo = static_cast<int>(std::clamp<int64_t>(length - first, 0, taps));
            for (size_t c = 0; c < stretched.size(); ++c) {
                const float* s = stretched[c].data();
                float acc = 0.0f;
                for (int k = kFrom; k < kTo; ++k) acc += weights[k] * s[first + k];
                out[c][n] = acc;
            }
        }
    });
    return out;
}

using RubberBand::RubberBandStretcher;

std::unique_ptr<RubberBandStretcher> makeStretcher(uint32_t sampleRate, size_t channels,
                                                   double timeRatio, double pitchScale) {
    try {
        auto stretcher = std::make_unique<RubberBandStretcher>(
            sampleRate, channels,
            RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionEngineFiner |
                RubberBandStretcher::OptionWindowShort |
                RubberBandStretcher::OptionChannelsTogether,
            timeRatio, pitchScale);
        stretcher->setMaxProcessSize(kBlockFrames);
        return stretcher;
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("pitch shift engine: ") + e.what());
    }
}

// Runs the recording through the stretcher block by block (`beforeBlock` sees each block's first
// frame before it goes in) and returns `outFrames` of output per channel. Leading silence lines
// the first output frame up with the first input frame, and the processor's own delay is dropped.
template <typename BeforeBlock>
PlanarChannels runStretcher(RubberBandStretcher& stretcher, const PlanarChannels& recording,
                            size_t outFrames, BeforeBlock beforeBlock) {
    const size_t channels = recording.size();
    const size_t frames = recording.front().size();
    PlanarChannels out(channels);
    for (Channel& c : out) c.reserve(outFrames + kBlockFrames * 4);
    std::vector<std::vector<float>> scratch(channels, std::vector<float>(kBlockFrames));
    std::vector<float*> scratchPtrs(channels);
    for (size_t c = 0; c < channels; ++c) scratchPtrs[c] = scratch[c].data();
    auto drain = [&] {
        for (;;) {
            const int available = stretcher.available();
            if (available <= 0) return available;
            const size_t n = std::min<size_t>(available, kBlockFrames);
            const size_t got = stretcher.retrieve(scratchPtrs.data(), n);
            for (size_t c = 0; c < channels; ++c)
                out[c].insert(out[c].end(), scratch[c].begin(), scratch[c].begin() + got);
            if (got == 0) return 0;
        }
    };

    try {
        std::vector<std::vector<float>> zeros(channels, std::vector<float>(kBlockFrames, 0.0f));
        std::vector<const float*> inPtrs(channels);
        size_t pad = stretcher.getPreferredStartPad();
        while (pad > 0) {
            const size_t n = std::min(pad, kBlockFrames);
            for (size_t c = 0; c < channels; ++c) inPtrs[c] = zeros[c].data();
            stretcher.process(inPtrs.data(), n, false);
            drain();
            pad -= n;
        }
        const size_t delay = stretcher.getStartDelay();
        for (size_t at = 0; at < frames; at += kBlockFrames) {
            const size_t n = std::min(kBlockFrames, frames - at);
            beforeBlock(at);
            for (size_t c = 0; c < channels; ++c) inPtrs[c] = recording[c].data() + at;
            stretcher.process(inPtrs.data(), n, at + n >= frames);
            drain();
        }
        // After the final block everything left is available at once; −1 marks the end.
        while (drain() > 0) {
        }
        for (Channel& c : out) {
            c.erase(c.begin(), c.begin() + static_cast<ptrdiff_t>(std::min(delay, c.size())));
            c.resize(outFrames, 0.0f);
        }
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("pitch shift render: ") + e.what());
    }
    return out;
}

// The recording shifted by `cents` throughout: the processor only stretches time (by the pitch
// factor), and reading the stretched audio back at that factor restores the length and shifts
// the pitch.
PlanarChannels steadyPitchShift(const PlanarChannels& recording, uint32_t sampleRate,
                                double cents) {
    const size_t frames = recording.front().size();
    const double factor = pitchScale(cents);
    auto stretcher = makeStretcher(sampleRate, recording.size(), factor, 1.0);
    const auto stretchedFrames = static_cast<size_t>(std::ceil(factor * frames));
    PlanarChannels stretched = runStretcher(*stretcher, recording, stretchedFrames, [](size_t) {});
    stretcher.reset();
    try {
        return readBack(stretched, factor, frames);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("pitch shift render: ") + e.what());
    }
}

// The time-pitch processor shifting the pitch itself, block by block along the glide.
PlanarChannels glidingPitchShift(const PlanarChannels& recording, uint32_t sampleRate,
                                 int64_t startFrame, int64_t endFrame, double startCents,
                                 double endCents) {
    auto stretcher =
        makeStretcher(sampleRate, recording.size(), 1.0,
                      pitchScale(correctionAt(0, startFrame, endFrame, startCents, endCents)));
    return runStretcher(*stretcher, recording, recording.front().size(), [&](size_t at) {
        stretcher->setPitchScale(pitchScale(
            correctionAt(static_cast<int64_t>(at), startFrame, endFrame, startCents, endCents)));
    });
}

} // namespace

PlanarChannels pitchMatchRecording(const PlanarChannels& recording, uint32_t sampleRate,
                                   int64_t startFrame, int64_t endFrame, double startCents,
                                   double endCents) {
    const size_t channels = recording.size();
    const size_t frames = channels ? recording.front().size() : 0;
    if (channels == 0 || frames == 0 || sampleRate == 0 || !std::isfinite(startCents) ||
        !std::isfinite(endCents))
        throw std::runtime_error("Could not pitch-match the replacement recording.");
    const PlanarChannels out =
        std::abs(startCents - endCents) <= kSteadyCents
            ? steadyPitchShift(recording, sampleRate, -(startCents + endCents) / 2.0)
            : glidingPitchShift(recording, sampleRate, startFrame, endFrame, startCents, endCents);
    if (out.empty() || out.front().empty())
        throw std::runtime_error("Could not pitch-match the replacement recording.");
    return out;
}

} // namespace quillbarrow::repair
