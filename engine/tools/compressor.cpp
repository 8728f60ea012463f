// apply_compressor: a feed-forward compressor with a 6 dB soft knee, each channel detected on
// its own, without make-up gain.
#include "tools/fast_math.h"
#include "tools/kernels.h"
#include "tools/parallel.h"
#include "tools/progress_counter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace quillbarrow::tools {

namespace {
constexpr double kThresholdDb = -18.0;
constexpr double kRatio = 3.0;
constexpr double kAttackMs = 10.0;
constexpr double kReleaseMs = 100.0;
constexpr double kKneeHalfWidthDb = 3.0;
constexpr uint64_t kBlockFrames = 4096;             // frames between progress updates
constexpr float kDbPerLog2 = 6.02059991327962f;     // 20·log10(2)
constexpr float kLog2PerDb = 0.166096404744368117f; // log2(10) ÷ 20

struct Curve {
    double attackCoef, releaseCoef;
    float gate, lowerDb, upperDb, thresholdDb, slope, knee;
};

// Linear gain for envelope values e (a float or a FloatBatch), from the static curve in dB.
template <typename F> F gainFor(F e, const Curve& k) {
    using L = fastmath::Lanes<F>;
    const F zero = L::splat(0.0f);
    const F floor = L::splat(FLT_MIN); // keeps log2 away from zero and denormals
    const F level = kDbPerLog2 * fastLog2(e < floor ? floor : e);
    const F intoKnee = level - k.lowerDb;
    const F above = (k.thresholdDb - level) * k.slope;
    const F inKnee = k.knee * intoKnee * intoKnee;
    F gainDb = level > L::splat(k.upperDb) ? above : inKnee;
    gainDb = level < L::splat(k.lowerDb) ? zero : gainDb;
    gainDb = e < L::splat(k.gate) ? zero : gainDb; // below the gate: left unchanged
    return fastExp2(gainDb * kLog2PerDb);
}

// One step of the envelope towards a = |x|: with the attack coefficient while rising (a above
// the envelope), else with the release coefficient. Both candidates are computed and the right
// one picked without a compare in the loop-carried chain: when attack is at least as fast as
// release the rising step is the larger candidate whenever a is above the envelope and the
// smaller one otherwise, so the step taken is their maximum (their minimum when attack is the
// slower).
template <bool kAttackFaster> double envelopeStep(double e, double a, const Curve& k) {
    const double ca = k.attackCoef, cr = k.releaseCoef;
    const double attack = ca * e + (1.0 - ca) * a;
    const double release = cr * e + (1.0 - cr) * a;
    return kAttackFaster ? std::max(attack, release) : std::min(attack, release);
}

// Compresses x[0, n) four samples at a time: the envelope of the next four (a serial
// recursion) overlaps the gains of these four (vector work).
template <bool kAttackFaster> void compress(float* x, size_t n, double& envelope, const Curve& k) {
    double e = envelope;
    size_t i = 0;
    for (; i + kBatchLanes <= n; i += kBatchLanes) {
        FloatBatch env;
        for (size_t l = 0; l < kBatchLanes; ++l) {
            e = envelopeStep<kAttackFaster>(e, std::fabs(static_cast<double>(x[i + l])), k);
            env[l] = static_cast<float>(e);
        }
        storeBatch(x + i, loadBatch(x + i) * gainFor(env, k));
    }
    for (; i < n; ++i) {
        e = envelopeStep<kAttackFaster>(e, std::fabs(static_cast<double>(x[i])), k);
        x[i] *= gainFor(static_cast<float>(e), k);
    }
    envelope = e;
}

} // namespace

Expected<void> applyCompressor(AudioGraph& audio, const ToolParams& params, uint64_t from,
                               uint64_t to, const ProgressFn& progress) {
    if (auto checked = checkParams("apply_compressor", params, audio.sampleRate,
                                   {{"threshold", kThresholdDb, ParamKind::Number},
                                    {"ratio", kRatio, ParamKind::Number},
                                    {"attack", kAttackMs, ParamKind::Time},
                                    {"release", kReleaseMs, ParamKind::Time}});
        !checked)
        return checked;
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
        double e = 0.0;
        for (uint64_t b = from; b < to; b += kBlockFrames) {
            const size_t n = static_cast<size_t>(std::min(to, b + kBlockFrames) - b);
            if (k.attackCoef <= k.releaseCoef)
                compress<true>(x + b, n, e, k);
            else
                compress<false>(x + b, n, e, k);
            counter.advance(n);
        }
    });
    return {};
}

} // namespace quillbarrow::tools
