// apply_exciter: adds saturated high frequencies: the signal above the split frequency, driven
// into tanh and mixed back in by the drive amount.
#include "tools/biquad.h"
#include "tools/fast_math.h"
#include "tools/kernels.h"
#include "tools/parallel.h"
#include "tools/progress_counter.h"

#include <algorithm>
#include <cstddef>

namespace quillbarrow::tools {

namespace {
constexpr double kDrive = 0.3;
constexpr double kSplitHz = 4000.0;
constexpr double kMinSplitHz = 500.0;
constexpr double kMaxSplitHz = 18000.0;
constexpr double kSplitQ = 0.707;
constexpr float kSaturationGain = 3.0f; // the high band is driven by ×3 into tanh
constexpr uint64_t kBlockFrames = 4096; // frames between progress updates
// x += drive · tanh(3 · high-pass(x)), four samples at a time. The high-pass of the next four
// samples (a serial recursion) overlaps the saturation of these four (vector work).
void excite(Biquad& section, float* x, size_t n, float drive) {
    size_t i = 0;
    for (; i + kBatchLanes <= n; i += kBatchLanes) {
        FloatBatch high;
        for (size_t l = 0; l < kBatchLanes; ++l) high[l] = section.process(x[i + l]);
        storeBatch(x + i, loadBatch(x + i) + drive * fastTanh(kSaturationGain * high));
    }
    for (; i < n; ++i) x[i] += drive * fastTanh(kSaturationGain * section.process(x[i]));
}

} // namespace

Expected<void> applyExciter(AudioGraph& audio, const ToolParams& params, uint64_t from, uint64_t to,
                            const ProgressFn& progress) {
    if (auto checked = checkParams(
            "apply_exciter", params, audio.sampleRate,
            {{"drive", kDrive, ParamKind::Number}, {"split_freq", kSplitHz, ParamKind::Frequency}});
        !checked)
        return checked;
    const float drive = static_cast<float>(std::clamp(params.get("drive", kDrive), 0.0, 1.0));
    const double split = std::clamp(params.get("split_freq", kSplitHz), kMinSplitHz, kMaxSplitHz);
    // Raising a low split to 500 Hz must not carry it past the Nyquist frequency.
    if (split >= 0.5 * audio.sampleRate) return fail("apply_exciter: split_freq out of range");
    const Biquad design = designBiquad(BiquadType::HighPass, audio.sampleRate, split, kSplitQ, 0.0);

    ++audio.revision;
    ProgressCounter counter(progress, (to - from) * audio.channels.size());
    forEachChannel(audio.channels.size(), to - from, [&](size_t c) {
        Biquad section = design;
        float* x = audio.channels[c].data();
        for (uint64_t b = from; b < to; b += kBlockFrames) {
            const size_t n = static_cast<size_t>(std::min(to, b + kBlockFrames) - b);
            excite(section, x + b, n, drive);
            counter.advance(n);
        }
    });
    return {};
}

} // namespace quillbarrow::tools
