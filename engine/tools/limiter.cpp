// apply_limiter: the true-peak limiter it shares with the loudness normalisation, or soft
// saturation.
#include "tools/true_peak_limiter.h"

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
} // namespace

namespace {

// Shapes each sample on its own as c · tanh(x · inputGain / c), with no lookahead or release:
// quiet samples come out close to x · inputGain, loud ones flatten towards the linear ceiling c.
void softSaturate(AudioGraph& audio, uint64_t from, uint64_t to, float inputGain, double ceilingDb,
                  ProgressCounter& counter) {
    const float c = static_cast<float>(std::pow(10.0, ceilingDb / 20.0));
    // Dividing by c undoes the multiplication by c after the curve, so the ceiling does not alter
    // the gain of quiet samples: with inputGain 2 and c 0.5 the drive is 4, and 0.01 becomes 0.5 ·
    // tanh(0.04), about 0.02.
    const float drive = inputGain / c;
    forEachChannel(audio.channels.size(), to - from, [&](size_t ch) {
        float* x = audio.channels[ch].data();
        for (uint64_t b = from; b < to; b += kBlockFrames) {
            const size_t n = static_cast<size_t>(std::min(to, b + kBlockFrames) - b);
            float* block = x + b;
            size_t i = 0;
            // Whole batches first; i then carries on into the scalar loop, which takes the fewer
            // than kBatchLanes samples left at the end of a block.
            for (; i + kBatchLanes <= n; i += kBatchLanes)
                storeBatch(block + i, c * fastTanh(loadBatch(block + i) * drive));
            for (; i < n; ++i) block[i] = c * fastTanh(block[i] * drive);
            counter.advance(n);
        }
    });
}

// The true-peak limiter with the input gain folded into its drive.
void peakLimit(AudioGraph& audio, uint64_t from, uint64_t to, float inputGain, double ceilingDb,
               double releaseMs, ProgressCounter& counter) {
    // The flags ask for the samples to be written and no loudness to be measured; the reading that
    // comes back is dropped.
    limitTruePeak(audio, TruePeakLimit{ceilingDb, releaseMs, inputGain, from, to}, true, false,
                  &counter);
}

} // namespace

Expected<void> applyLimiter(AudioGraph& audio, const ToolParams& params, uint64_t from, uint64_t to,
                            const ProgressFn& progress) {
    if (auto checked = checkParams("apply_limiter", params, audio.sampleRate,
                                   {{"ceiling", kCeilingDb, ParamKind::Decibels},
                                    {"release", kReleaseMs, ParamKind::Time},
                                    {"input_gain_db", kInputGainDb, ParamKind::Decibels},
                                    {"mode", 0.0, ParamKind::Number}});
        !checked)
        return checked;
    const double ceilingDb = params.get("ceiling", kCeilingDb);
    const float inputGain =
        static_cast<float>(std::pow(10.0, params.get("input_gain_db", kInputGainDb) / 20.0));
    ++audio.revision;
    ProgressCounter counter(progress, (to - from) * audio.channels.size());
    // Without a mode, or with one that does not truncate to 1, the true-peak limiter runs. The
    // release is checked in both modes but used only by that limiter.
    if (params.has("mode") && truncatesTo(params.get("mode", 0.0), 1.0))
        softSaturate(audio, from, to, inputGain, ceilingDb, counter);
    else
        peakLimit(audio, from, to, inputGain, ceilingDb, params.get("release", kReleaseMs),
                  counter);
    return {};
}

} // namespace quillbarrow::tools
