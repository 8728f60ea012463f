// trim_gain: one static gain over the range.
#include "tools/kernels.h"
#include "tools/parallel.h"
#include "tools/progress_counter.h"
#include "tools/sample_guard.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::tools {

namespace {
constexpr double kGainDb = 0.0;
// Sets how often progress advances; the samples come out the same at any size.
constexpr uint64_t kBlockFrames = 65536;
} // namespace

Expected<void> trimGain(AudioGraph& audio, const ToolParams& params, uint64_t from, uint64_t to,
                        const ProgressFn& progress) {
    if (auto checked = checkParams("trim_gain", params, audio.sampleRate,
                                   {{"db", kGainDb, ParamKind::Decibels}});
        !checked)
        return checked;
    // Amplitude factor from dB: −6 gives about 0.5, the default 0 gives exactly 1. Far lower, at
    // −1000 dB, the float rounds to 0 and the range turns silent.
    const float g = static_cast<float>(std::pow(10.0, params.get("db", kGainDb) / 20.0));
    // Each gain may be fine alone while their product overflows: +700 dB three times.
    if (gainOverflows(audio, from, to, g)) return fail("trim_gain: db would overflow the samples");
    // Raised after the last refusal and before the first write, so a failed call leaves it
    // unchanged.
    ++audio.revision;
    // Each channel counts its own frames, so the total is frames times channels.
    ProgressCounter counter(progress, (to - from) * audio.channels.size());
    forEachChannel(audio.channels.size(), to - from, [&](size_t c) {
        float* x = audio.channels[c].data();
        for (uint64_t b = from; b < to; b += kBlockFrames) {
            const uint64_t e = std::min(to, b + kBlockFrames);
            for (uint64_t i = b; i < e; ++i) x[i] *= g;
            counter.advance(e - b);
        }
    });
    return {};
}

} // namespace quillbarrow::tools
