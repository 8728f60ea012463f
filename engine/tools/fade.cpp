// apply_fade: a fade in from the first frame of the range or a fade out to its last frame, with
// a raised-cosine or linear curve.
#include "tools/kernels.h"
#include "tools/parallel.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace quillbarrow::tools {

namespace {
constexpr double kDurationMs = 5000.0;
constexpr double kMinDurationMs = 1.0;
constexpr size_t kChunk = 4096; // weights computed per chunk of frames

// Weights of fade steps [first, first + count) of an n-step fade. The raised cosine of step i
// is (1 − cos(π·i ÷ n)) ÷ 2; cos(θ0 + kδ) is expanded from exact values at the chunk start and
// a table of cos kδ, sin kδ, so every weight is accurate to double rounding without a cosine per
// frame.
class FadeWeights {
  public:
    FadeWeights(uint64_t n, bool raisedCosine) : n_(n), raisedCosine_(raisedCosine) {
        if (!raisedCosine) return;
        const double delta = std::numbers::pi / static_cast<double>(n);
        cosTable_.resize(kChunk);
        sinTable_.resize(kChunk);
        for (size_t k = 0; k < kChunk; ++k) {
            cosTable_[k] = std::cos(delta * static_cast<double>(k));
            sinTable_[k] = std::sin(delta * static_cast<double>(k));
        }
    }

    void fill(uint64_t first, size_t count, float* out) const {
        const double nd = static_cast<double>(n_);
        if (!raisedCosine_) {
            for (size_t k = 0; k < count; ++k)
                out[k] = static_cast<float>(static_cast<double>(first + k) / nd);
            return;
        }
        const double theta = std::numbers::pi * static_cast<double>(first) / nd;
        const double c0 = std::cos(theta), s0 = std::sin(theta);
        for (size_t k = 0; k < count; ++k)
            out[k] = static_cast<float>((1.0 - (c0 * cosTable_[k] - s0 * sinTable_[k])) / 2.0);
    }

  private:
    uint64_t n_;
    bool raisedCosine_;
    std::vector<double> cosTable_, sinTable_;
};

} // namespace

Expected<void> applyFade(AudioGraph& audio, const ToolParams& params, uint64_t from, uint64_t to,
                         const ProgressFn&) {
    if (auto checked = checkParams("apply_fade", params, audio.sampleRate,
                                   {{"duration_ms", kDurationMs, ParamKind::Time},
                                    {"direction", 0.0, ParamKind::Number},
                                    {"curve", 1.0, ParamKind::Number}});
        !checked)
        return checked;
    const double durationMs = std::max(params.get("duration_ms", kDurationMs), kMinDurationMs);
    const double wanted = std::floor(durationMs * audio.sampleRate / 1000.0);
    const uint64_t n = static_cast<uint64_t>(std::min(static_cast<double>(to - from), wanted));
    if (n == 0) return {};
    const bool fadeOut = params.has("direction") && !truncatesTo(params.get("direction", 0.0), 0.0);
    const bool raisedCosine = !params.has("curve") || truncatesTo(params.get("curve", 1.0), 1.0);

    ++audio.revision;
    const FadeWeights weights(n, raisedCosine);
    forEachChannel(audio.channels.size(), n, [&](size_t c) {
        float* x = audio.channels[c].data();
        std::vector<float> w(kChunk);
        for (uint64_t first = 0; first < n; first += kChunk) {
            const size_t count = static_cast<size_t>(std::min<uint64_t>(kChunk, n - first));
            weights.fill(first, count, w.data());
            if (fadeOut) {
                // Step i scales the frame i frames before the end of the range.
                float* last = x + (to - 1 - first);
                for (size_t k = 0; k < count; ++k) *(last - k) *= w[k];
            } else {
                float* start = x + from + first;
                for (size_t k = 0; k < count; ++k) start[k] *= w[k];
            }
        }
    });
    return {};
}

} // namespace quillbarrow::tools
