/*
 * Computes second-order filter coefficients and runs the resulting filter in place over a frame
 * range of an audio graph. The design is calculated once from the graph's sample rate, then copied
 * for each channel. Samples pass through in ascending order, because each output depends on the
 * state left by the previous one.
 */
#include "tools/biquad.h"

#include "tools/parallel.h"
#include "tools/progress_counter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillbarrow::tools {

namespace {
constexpr double kMinQ = 0.0001;
constexpr uint64_t kBlockFrames = 4096; // frames between progress updates
} // namespace

Biquad designBiquad(BiquadType type, double fs, double f, double q, double gainDb) {
    const double w0 = 2.0 * std::numbers::pi * f / fs;
    const double sinW = std::sin(w0);
    const double cosW = std::cos(w0);
    // The floor keeps a zero or negative q from dividing by zero or flipping the sign of alpha.
    const double alpha = sinW / (2.0 * std::max(q, kMinQ));
    // These defaults pass samples through unchanged if type matches no case.
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a0 = 1.0, a1 = 0.0, a2 = 0.0;
    switch (type) {
    case BiquadType::HighPass:
        b0 = (1.0 + cosW) / 2.0;
        b1 = -(1.0 + cosW);
        b2 = b0;
        a0 = 1.0 + alpha;
        a1 = -2.0 * cosW;
        a2 = 1.0 - alpha;
        break;
    case BiquadType::LowPass:
        b0 = (1.0 - cosW) / 2.0;
        b1 = 1.0 - cosW;
        b2 = b0;
        a0 = 1.0 + alpha;
        a1 = -2.0 * cosW;
        a2 = 1.0 - alpha;
        break;
    case BiquadType::Peaking: {
        // At the centre frequency the response is (alpha * A) / (alpha / A) = A squared, hence 40
        // rather than 20: 12 dB gives A ≈ 1.995 and a peak gain of about 3.98.
        const double A = std::pow(10.0, gainDb / 40.0);
        b0 = 1.0 + alpha * A;
        b1 = -2.0 * cosW;
        b2 = 1.0 - alpha * A;
        a0 = 1.0 + alpha / A;
        a1 = -2.0 * cosW;
        a2 = 1.0 - alpha / A;
        break;
    }
    }
    return Biquad{b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0, 0.0, 0.0};
}

void runBiquad(AudioGraph& audio, BiquadType type, uint64_t from, uint64_t to,
               const ProgressFn& progress, double f, double q, double gainDb) {
    ++audio.revision;
    const Biquad design = designBiquad(type, audio.sampleRate, f, q, gainDb);
    // Requires from <= to, since the unsigned difference would otherwise wrap.
    ProgressCounter counter(progress, (to - from) * audio.channels.size());
    forEachChannel(audio.channels.size(), to - from, [&](size_t c) {
        // Copied outside the block loop so the filter state continues across block boundaries.
        Biquad section = design;
        float* x = audio.channels[c].data();
        for (uint64_t b = from; b < to; b += kBlockFrames) {
            // Trims the last block: 10000 frames run as 4096, 4096 and 1808.
            const uint64_t e = std::min(to, b + kBlockFrames);
            for (uint64_t i = b; i < e; ++i) x[i] = section.process(x[i]);
            counter.advance(e - b);
        }
    });
}

} // namespace quillbarrow::tools
