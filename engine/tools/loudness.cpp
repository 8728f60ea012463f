// apply_loudness_normalize: one gain that brings the whole audio's integrated loudness to the
// target, then the lookahead peak limiter at the peak ceiling.
#include "model/metrics.h"
#include "tools/kernels.h"
#include "tools/limiter.h"
#include "tools/parallel.h"
#include "tools/progress_counter.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::tools {

namespace {
constexpr double kTargetLufs = -14.0;
constexpr double kPeakCeilingDb = -1.0;
constexpr double kMaxChangeDb = 24.0;       // the gain moves the loudness by at most ±24 dB
constexpr double kUnmeasurableLufs = -69.0; // below this the audio counts as silence (−70)
constexpr double kReleaseMs = 80.0;
constexpr uint64_t kBlockFrames = 65536;
// Shares of the progress bar: measuring up to 0.4, the gain pass to 0.7, the limiter to 1.0.
constexpr double kMeasuredShare = 0.4;
constexpr double kGainShare = 0.3;
} // namespace

bool applyLoudnessNormalize(AudioGraph& audio, const ToolParams& params, uint64_t from, uint64_t to,
                            std::string* error, const ProgressFn& progress) {
    if (!checkParams("apply_loudness_normalize", params, audio.sampleRate,
                     {{"target_lufs", kTargetLufs, ParamKind::Number},
                      {"true_peak_db", kPeakCeilingDb, ParamKind::Decibels}},
                     error))
        return false;
    auto report = [&](double f) {
        if (progress) progress(f);
    };
    report(0.0);
    // The loudness of the whole audio, also for a partial range.
    const double before = params.has("__pre_lufs") ? params.get("__pre_lufs", 0.0)
                                                   : metrics::compute(audio).lufsIntegrated;
    report(kMeasuredShare);
    if (!std::isfinite(before) || before < kUnmeasurableLufs) {
        report(1.0);
        return true;
    }
    const double changeDb =
        std::clamp(params.get("target_lufs", kTargetLufs) - before, -kMaxChangeDb, kMaxChangeDb);
    const float gain = static_cast<float>(std::pow(10.0, changeDb / 20.0));
    const double ceilingDb = params.get("true_peak_db", kPeakCeilingDb);

    ++audio.revision;
    const uint64_t total = (to - from) * audio.channels.size();
    const ProgressFn gainProgress = [&](double f) { report(kMeasuredShare + kGainShare * f); };
    const ProgressFn limitProgress = [&](double f) {
        report(kMeasuredShare + kGainShare + (1.0 - kMeasuredShare - kGainShare) * f);
    };
    ProgressCounter gainCounter(progress ? gainProgress : ProgressFn{}, total);
    ProgressCounter limitCounter(progress ? limitProgress : ProgressFn{}, total);
    forEachChannel(audio.channels.size(), to - from, [&](size_t c) {
        float* x = audio.channels[c].data();
        for (uint64_t b = from; b < to; b += kBlockFrames) {
            const uint64_t e = std::min(to, b + kBlockFrames);
            for (uint64_t i = b; i < e; ++i) x[i] *= gain;
            gainCounter.advance(e - b);
        }
        // The ceiling is a sample-peak ceiling; there is no oversampling.
        LookaheadLimiter limiter(audio.sampleRate, ceilingDb, kReleaseMs);
        limiter.process(x + from, static_cast<size_t>(to - from), &limitCounter);
    });
    return true;
}

} // namespace quillbarrow::tools
