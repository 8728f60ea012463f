/*
 * Scans a frame range, one channel per task, to predict whether a gain would overflow or to zero
 * non-finite samples. Results meet in per-channel slots or an atomic counter, so tasks need no
 * lock. The range length is an unsigned difference, so from must not exceed to.
 */
#include "tools/sample_guard.h"

#include "files/finite_samples.h"
#include "tools/parallel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

namespace quillbarrow::tools {

bool gainOverflows(const AudioGraph& audio, uint64_t from, uint64_t to, double linearGain) {
    const double gain = std::abs(linearGain);
    if (!std::isfinite(gain)) return true;
    std::vector<float> peaks(audio.channels.size(), 0.0f);
    forEachChannel(audio.channels.size(), to - from, [&](size_t c) {
        const float* x = audio.channels[c].data();
        float peak = 0.0f;
        for (uint64_t i = from; i < to; ++i) peak = std::max(peak, std::abs(x[i]));
        peaks[c] = peak;
    });
    const float peak = peaks.empty() ? 0.0f : *std::max_element(peaks.begin(), peaks.end());
    // Multiplied in double, where passing the float maximum still shows: peak 2 times gain 2e38 is
    // 4e38, above about 3.4e38.
    return static_cast<double>(peak) * gain > std::numeric_limits<float>::max();
}

uint64_t silenceNonFinite(AudioGraph& audio, uint64_t from, uint64_t to) {
    std::atomic<uint64_t> count{0};
    forEachChannel(audio.channels.size(), to - from, [&](size_t c) {
        count += zeroNonFinite(audio.channels[c].data() + from, to - from);
    });
    return count.load();
}

} // namespace quillbarrow::tools
