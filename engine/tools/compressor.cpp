// apply_compressor: a feed-forward compressor with a 6 dB soft knee, each channel detected on
// its own, without make-up gain.
#include "tools/fast_math.h"
#include "tools/kernels.h"
#include "tools/parallel.h"
#include "tools/progress_counter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace quillbarrow::tools {

namespace {
constexpr double kThresholdDb = -18.0;
constexpr double kRatio = 3.0;
constexpr double kAttackMs = 10.0;
constexpr double kReleaseMs = 100.0;
constexpr double kKneeHalfWidthDb = 3.0;
constexpr uint64_t kBlockFrames = 4096;
constexpr float kDbPerLog2 = 6.02059991327962f;     // 20·log10(2)
constexpr float kLog2PerDb = 0.166096404744368117f; // log2(10) ÷ 20

struct Curve {
    double attackCoef, releaseCoef;
    float gate, lowerDb, upperDb, thresholdDb, slope, knee;
};

// Gain of every sample of a block from its envelope; branch-free so the compiler vectorises it.
void applyGains(float* x, const float* env, size_t n, const Curve& k) {
    for (size_t i = 0; i < n; ++i) {
        const float e = env[i];
        const float level = kDbPerLog2 * fastLog2(std::max(e, FLT_MIN));
        const float intoKnee = level - k.lowerDb;
        const float above = -(level - k.thresholdDb) * k.slope;
        const float inKnee = k.knee * intoKnee * intoKnee;
        float gainDb = level < k.lowerDb ? 0.0f : (level > k.upperDb ? above : inKnee);
        gainDb = e < k.gate ? 0.0f : gainDb;
        x[i] *= fastExp2(gainDb * kLog2PerDb);
    }
}

} // namespace

bool applyCompressor(AudioGraph& audio, const ToolParams& params, uint64_t from, uint64_t to,
                     std::string* error, const ProgressFn& progress) {
    if (!checkParams("apply_compressor", params, audio.sampleRate,
                     {{"threshold", kThresholdDb, ParamKind::Number},
                      {"ratio", kRatio, ParamKind::Number},
                      {"attack", kAttackMs, ParamKind::Time},
                      {"release", kReleaseMs, ParamKind::Time}},
                     error))
        return false;
    const double fs = audio.sampleRate;
    const double t = params.get("threshold", kThresholdDb);
    const double r = std::max(params.get("ratio", kRatio), 1.0);
    const double attack = params.get("attack", kAttackMs) * 0.001;
    const double release = params.get("release", kReleaseMs) * 0.001;
    Curve k{};
    k.attackCoef = std::exp(-1.0 / (attack * fs));
    k.releaseCoef = std::exp(-1.0 / (release * fs));
    k.gate = static_cast<float>(std::pow(10.0, (t - kKneeHalfWidthDb) / 20.0));
    k.lowerDb = static_cast<float>(t - kKneeHalfWidthDb);
    k.upperDb = static_cast<float>(t + kKneeHalfWidthDb);
    k.thresholdDb = static_cast<float>(t);
    k.slope = static_cast<float>(1.0 - 1.0 / r);
    k.knee = static_cast<float>((1.0 / r - 1.0) / (4.0 * kKneeHalfWidthDb));

    ++audio.revision;
    ProgressCounter counter(progress, (to - from) * audio.channels.size());
    forEachChannel(audio.channels.size(), to - from, [&](size_t c) {
        float* x = audio.channels[c].data();
        std::vector<float> env(kBlockFrames);
        double e = 0.0;
        for (uint64_t b = from; b < to; b += kBlockFrames) {
            const size_t n = static_cast<size_t>(std::min(to, b + kBlockFrames) - b);
            // The envelope follows |x| with the attack coefficient while rising, else release.
            for (size_t i = 0; i < n; ++i) {
                const double a = std::fabs(static_cast<double>(x[b + i]));
                const double coef = a > e ? k.attackCoef : k.releaseCoef;
                e = coef * e + (1.0 - coef) * a;
                env[i] = static_cast<float>(e);
            }
            applyGains(x + b, env.data(), n, k);
            counter.advance(n);
        }
    });
    return true;
}

} // namespace quillbarrow::tools
