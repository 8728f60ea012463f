#include "scan/level/level_frames.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::scan {
namespace {

constexpr uint32_t kFramesPerSecond = 100;
constexpr double kLevelFloor = 1e-12; // keeps log10 finite on digital silence

} // namespace

LevelFrames levelFrames(std::span<const float> samples, uint32_t rate) {
    LevelFrames out;
    out.hop = std::max<size_t>(1, rate / kFramesPerSecond);
    out.seconds = rate > 0 ? static_cast<double>(out.hop) / rate : 0.0;
    if (rate == 0) return out;
    const size_t frames = samples.size() / out.hop;
    out.level.resize(frames);
    for (size_t f = 0; f < frames; ++f) {
        const float* x = samples.data() + f * out.hop;
        double sum = 0.0;
        for (size_t k = 0; k < out.hop; ++k) sum += static_cast<double>(x[k]) * x[k];
        out.level[f] = static_cast<float>(10.0 * std::log10(sum / out.hop + kLevelFloor));
    }
    return out;
}

float contextMedian(const std::vector<float>& level, size_t i, size_t radius, size_t excluded,
                    std::vector<float>& scratch) {
    scratch.clear();
    if (level.empty()) return 0.0f;
    const size_t first = i > radius ? i - radius : 0;
    const size_t last = std::min(i + radius, level.size() - 1);
    // Left side: j ≤ i − excluded − 1; right side: j ≥ i + excluded + 1.
    if (i > excluded) {
        const size_t leftEnd = i - excluded; // exclusive
        for (size_t j = first; j < leftEnd && j <= last; ++j) scratch.push_back(level[j]);
    }
    for (size_t j = i + excluded + 1; j <= last; ++j) scratch.push_back(level[j]);
    if (scratch.empty()) return level[std::min(i, level.size() - 1)];
    const auto middle = scratch.begin() + static_cast<std::ptrdiff_t>(scratch.size() / 2);
    std::nth_element(scratch.begin(), middle, scratch.end());
    return *middle;
}

std::vector<float> powerMeanCurve(const std::vector<float>& level, size_t window) {
    const size_t n = level.size();
    window = std::max<size_t>(1, window);
    // Sums of power from the first frame, in double: over an hour of loud music their
    // differences still read a window 100 dB under it to a small fraction of a dB. A window reads
    // the sums at its two ends, which move forward together: only the sums of the last window
    // are kept (the sum before frame k in slot k mod slots), not one for every frame.
    const size_t slots = std::min(window, n) + 1;
    std::vector<double> before(slots, 0.0);
    size_t summed = 0; // the sums before frames 0 … summed are in `before`
    double sum = 0.0;
    std::vector<float> out(n);
    const size_t half = window / 2;
    for (size_t i = 0; i < n; ++i) {
        const size_t a = i > half ? i - half : 0;
        const size_t b = std::min(n, a + window);
        while (summed < b) {
            sum += std::pow(10.0, static_cast<double>(level[summed]) / 10.0);
            before[++summed % slots] = sum;
        }
        const double mean = (before[b % slots] - before[a % slots]) / static_cast<double>(b - a);
        out[i] = static_cast<float>(10.0 * std::log10(std::max(mean, kLevelFloor)));
    }
    return out;
}

std::pair<size_t, size_t> longestZeroStretch(const std::vector<float>& level, size_t from,
                                             size_t to) {
    to = std::min(to, level.size());
    size_t bestFrom = from, bestTo = from;
    for (size_t i = from; i < to;) {
        if (!(level[i] <= kDigitalZeroDb)) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < to && level[j] <= kDigitalZeroDb) ++j;
        if (j - i > bestTo - bestFrom) bestFrom = i, bestTo = j;
        i = j;
    }
    return {bestFrom, bestTo};
}

} // namespace quillbarrow::scan
