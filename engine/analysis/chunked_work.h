#pragma once

#include "model/audio_graph.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <functional>
#include <span>
#include <vector>

// Runs fn(0) … fn(count − 1) over min(usable cores, 8) threads, the calling thread included, and
// returns when all have run. Items are claimed one at a time, so which thread runs which item
// varies from call to call: fn must write only to its own item's output, and callers combine
// the outputs in item order. That keeps every result independent of the number of cores.
// With one item, or one core, everything runs on the calling thread.
namespace quillbarrow::analysis {

void runChunks(size_t count, const std::function<void(size_t)>& fn);

// Sets every damaged sample (NaN or infinite) of `samples` to 0, the buffer shared out over the
// cores in fixed blocks: an hour of audio takes a fraction of the time of one pass.
void zeroDamagedSamples(std::span<float> samples);

// Estimates of every whole window of a mono analysis buffer (windows of at least
// `minWindowSeconds`; a trailing partial window is not analysed), each by `estimateWindow`, in
// time order. The window length is checked before any conversion: a NaN window, or one longer
// than the buffer, has no segment. A failure to get memory or a transform gives no segments.
template <typename Estimate, typename EstimateWindow>
std::vector<Estimate> windowedEstimates(std::span<const float> mono, double windowSeconds,
                                        double minWindowSeconds, EstimateWindow estimateWindow) {
    if (mono.empty() || std::isnan(windowSeconds)) return {};
    const double seconds = std::max(windowSeconds, minWindowSeconds);
    if (seconds * kAnalysisRate >= double(mono.size()) + 1.0) return {};
    const size_t window = static_cast<size_t>(seconds * kAnalysisRate);
    const size_t count = mono.size() / window;
    try {
        std::vector<Estimate> segments(count);
        runChunks(count, [&](size_t i) {
            segments[i] = estimateWindow(mono.subspan(i * window, window));
        });
        return segments;
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace quillbarrow::analysis
