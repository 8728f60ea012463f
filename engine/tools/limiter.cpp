// apply_limiter (peak limiter or soft saturation) and the lookahead limiter it shares with the
// loudness normalisation.
#include "tools/limiter.h"

#include "tools/fast_math.h"
#include "tools/kernels.h"
#include "tools/parallel.h"
#include "tools/progress_counter.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::tools {

namespace {
constexpr double kCeilingDb = -0.3;
constexpr double kReleaseMs = 80.0;
constexpr double kInputGainDb = 0.0;
constexpr uint64_t kBlockFrames = 4096;
// Steps of the limiter's time line processed per pass (rounded down to whole lookaheads).
constexpr size_t kLimiterChunk = 4096;
} // namespace

LookaheadLimiter::LookaheadLimiter(double sampleRate, double ceilingDb, double releaseMs,
                                   double lookaheadMs)
    : ceiling_(std::pow(10.0, ceilingDb / 20.0)),
      releaseCoef_(std::exp(-1.0 / (sampleRate * releaseMs * 0.001))),
      lookahead_(std::max<int32_t>(1, static_cast<int32_t>(sampleRate * lookaheadMs / 1000.0))) {}

// Time step t takes sample t into the window [t − L + 1, t] (samples outside [0, n) count as
// silence), moves the gain towards ceiling ÷ (window peak) and emits sample t − L + 1, which the
// window still holds. The window maximum comes from block prefix and suffix maxima over blocks
// of L samples (van Herk / Gil-Werman): three comparisons per sample whatever the signal.
void LookaheadLimiter::process(float* x, size_t n, ProgressCounter* counter) {
    if (n == 0) return;
    const int64_t L = lookahead_;
    const int64_t steps = static_cast<int64_t>(n) + L - 1;
    const int64_t chunk = std::max<int64_t>(1, static_cast<int64_t>(kLimiterChunk) / L) * L;
    magnitude_.resize(static_cast<size_t>(chunk + L));
    prefix_.resize(static_cast<size_t>(chunk + L));
    suffix_.resize(static_cast<size_t>(chunk + L));
    const double ceiling = ceiling_;
    const double rc = releaseCoef_;
    double gain = gain_;

    for (int64_t s = 0; s < steps; s += chunk) {
        // Magnitudes of samples [s − L, s + chunk); this pass emits samples up to s + chunk − L,
        // and no sample at or after s − L + 1 has been written yet.
        const int64_t base = s - L;
        const int64_t span = chunk + L;
        for (int64_t i = 0; i < span; ++i) {
            const int64_t j = base + i;
            magnitude_[i] = (j >= 0 && j < static_cast<int64_t>(n)) ? std::fabs(x[j]) : 0.0f;
        }
        for (int64_t b = 0; b < span; b += L) {
            float m = 0.0f;
            for (int64_t i = b; i < b + L; ++i) prefix_[i] = m = std::max(m, magnitude_[i]);
            m = 0.0f;
            for (int64_t i = b + L; i-- > b;) suffix_[i] = m = std::max(m, magnitude_[i]);
        }
        const int64_t end = std::min(steps, s + chunk);
        for (int64_t t = s; t < end; ++t) {
            const int64_t i = t - base; // index of sample t in the chunk buffers
            const double peak = std::max(suffix_[i - L + 1], prefix_[i]);
            const double target = peak > ceiling ? ceiling / peak : 1.0;
            gain = target < gain ? target : rc * gain + (1.0 - rc) * target;
            const int64_t out = t - L + 1;
            if (out >= 0) x[out] = static_cast<float>(gain * x[out]);
        }
        if (counter)
            counter->advance(static_cast<uint64_t>(std::max<int64_t>(0, end - L + 1) -
                                                   std::max<int64_t>(0, s - L + 1)));
    }
    gain_ = gain;
}

namespace {

void softSaturate(AudioGraph& audio, uint64_t from, uint64_t to, float inputGain, double ceilingDb,
                  ProgressCounter& counter) {
    const float c = static_cast<float>(std::pow(10.0, ceilingDb / 20.0));
    const float drive = inputGain / c;
    forEachChannel(audio.channels.size(), to - from, [&](size_t ch) {
        float* x = audio.channels[ch].data();
        for (uint64_t b = from; b < to; b += kBlockFrames) {
            const size_t n = static_cast<size_t>(std::min(to, b + kBlockFrames) - b);
            float* block = x + b;
            size_t i = 0;
            for (; i + kBatchLanes <= n; i += kBatchLanes)
                storeBatch(block + i, c * fastTanh(loadBatch(block + i) * drive));
            for (; i < n; ++i) block[i] = c * fastTanh(block[i] * drive);
            counter.advance(n);
        }
    });
}

void peakLimit(AudioGraph& audio, uint64_t from, uint64_t to, float inputGain, double ceilingDb,
               double releaseMs, ProgressCounter& counter) {
    forEachChannel(audio.channels.size(), to - from, [&](size_t ch) {
        float* x = audio.channels[ch].data() + from;
        const size_t n = static_cast<size_t>(to - from);
        if (inputGain != 1.0f)
            for (size_t i = 0; i < n; ++i) x[i] *= inputGain;
        LookaheadLimiter limiter(audio.sampleRate, ceilingDb, releaseMs);
        limiter.process(x, n, &counter);
    });
}

} // namespace

bool applyLimiter(AudioGraph& audio, const ToolParams& params, uint64_t from, uint64_t to,
                  std::string* error, const ProgressFn& progress) {
    if (!checkParams("apply_limiter", params, audio.sampleRate,
                     {{"ceiling", kCeilingDb, ParamKind::Decibels},
                      {"release", kReleaseMs, ParamKind::Time},
                      {"input_gain_db", kInputGainDb, ParamKind::Decibels},
                      {"mode", 0.0, ParamKind::Number}},
                     error))
        return false;
    const double ceilingDb = params.get("ceiling", kCeilingDb);
    const float inputGain =
        static_cast<float>(std::pow(10.0, params.get("input_gain_db", kInputGainDb) / 20.0));
    ++audio.revision;
    ProgressCounter counter(progress, (to - from) * audio.channels.size());
    if (params.has("mode") && truncatesTo(params.get("mode", 0.0), 1.0))
        softSaturate(audio, from, to, inputGain, ceilingDb, counter);
    else
        peakLimit(audio, from, to, inputGain, ceilingDb, params.get("release", kReleaseMs),
                  counter);
    return true;
}

} // namespace quillbarrow::tools
