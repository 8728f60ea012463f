// apply_stereo_width: mid/side width of the first two channels.
#include "tools/kernels.h"
#include "tools/parallel.h"
#include "tools/progress_counter.h"

#include <algorithm>

namespace quillbarrow::tools {

namespace {
// Rescales the difference between channels 0 and 1 in place, frame by frame, leaving their average
// and any further channels as they were.
constexpr double kWidthPct = 100.0;
constexpr double kMaxWidthPct = 200.0;
constexpr uint64_t kBlockFrames = 65536;
} // namespace

// Needs from <= to, with both channels at least `to` frames long, since the loop indexes raw
// pointers. Parameters are checked before the channel count, so bad ones fail on mono too.
Expected<void> applyStereoWidth(AudioGraph& audio, const ToolParams& params, uint64_t from,
                                uint64_t to, const ProgressFn& progress) {
    if (auto checked = checkParams("apply_stereo_width", params, audio.sampleRate,
                                   {{"width_pct", kWidthPct, ParamKind::Number}});
        !checked)
        return checked;
    if (audio.channels.size() < 2) return {}; // mono has no width to change
    // 0 gives w = 0 and both sides become the mid; 100 keeps the image; 250 is clamped to 200, so
    // w = 2.
    const float w = static_cast<float>(
        std::clamp(params.get("width_pct", kWidthPct), 0.0, kMaxWidthPct) / 100.0);
    ++audio.revision;
    float* left = audio.channels[0].data();
    float* right = audio.channels[1].data();
    // Progress counts frames, not samples.
    ProgressCounter counter(progress, to - from);
    forEachSlice(from, to, [&](uint64_t sliceFrom, uint64_t sliceTo) {
        for (uint64_t b = sliceFrom; b < sliceTo; b += kBlockFrames) {
            const uint64_t e = std::min(sliceTo, b + kBlockFrames);
            for (uint64_t i = b; i < e; ++i) {
                // Both values are taken before either write, as each needs the old left and right.
                // With w = 2, 0.8 and 0.4 give mid 0.6, side 0.4, so 1.0 and 0.2.
                const float mid = (left[i] + right[i]) * 0.5f;
                const float side = (left[i] - right[i]) * 0.5f * w;
                left[i] = mid + side;
                right[i] = mid - side;
            }
            counter.advance(e - b);
        }
    });
    return {};
}

} // namespace quillbarrow::tools
