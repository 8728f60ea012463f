#include "analysis/tempo_pulse_choice.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillbarrow::tempo {

namespace {

constexpr size_t kFloorRadius = 21;        // envelope frames (0.49 s) each side of the local floor
constexpr int kPulseRadius = 2;            // a pulse collects the onset energy within ±2 frames
constexpr size_t kBlockFrames = 344;       // 8 s: each block finds its own phase
constexpr double kPhaseStep = 0.5;         // frames between the phases tried
constexpr double kEmptyShareOfMean = 0.15; // a pulse holding less than this share is empty
constexpr double kEmptyPenalty = 0.5;      // weight of the share of empty pulses

} // namespace

void liftOnsets(std::span<const float> envelope, std::span<float> out) {
    const size_t n = envelope.size();
    // Running sums in double: the window moves over an hour of values.
    std::vector<double> prefix(n + 1, 0.0);
    for (size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + envelope[i];
    for (size_t i = 0; i < n; ++i) {
        const size_t a = i > kFloorRadius ? i - kFloorRadius : 0;
        const size_t b = std::min(n, i + kFloorRadius + 1);
        const double floor = (prefix[b] - prefix[a]) / double(b - a);
        out[i] = static_cast<float>(std::max(0.0, double(envelope[i]) - floor));
    }
}

double pulseTrainFit(std::span<const float> onsets, double period) {
    const size_t n = onsets.size();
    const double spacing = period / 2.0; // beats and half-beats
    if (n == 0 || !(spacing > 2.0 * kPulseRadius)) return 0.0;
    // What a pulse at frame i collects.
    std::vector<float> collected(n, 0.0f);
    double total = 0.0;
    for (size_t i = 0; i < n; ++i) {
        total += onsets[i];
        double s = 0.0;
        for (int d = -kPulseRadius; d <= kPulseRadius; ++d) {
            const auto j = static_cast<std::ptrdiff_t>(i) + d;
            if (j >= 0 && j < static_cast<std::ptrdiff_t>(n)) s += onsets[size_t(j)];
        }
        collected[i] = static_cast<float>(s);
    }
    if (!(total > 0.0)) return 0.0;

    double explained = 0.0;
    size_t pulses = 0, empty = 0;
    const size_t minBlock = static_cast<size_t>(2.0 * period);
    for (size_t first = 0; first < n; first += kBlockFrames) {
        const size_t last = std::min(n, first + kBlockFrames);
        if (last - first < minBlock) break;
        double bestSum = -1.0, bestPhase = 0.0;
        for (double phase = 0.0; phase < spacing; phase += kPhaseStep) {
            double s = 0.0;
            for (double t = double(first) + phase; t < double(last); t += spacing)
                s += collected[static_cast<size_t>(std::lround(t)) < last
                                   ? static_cast<size_t>(std::lround(t))
                                   : last - 1];
            if (s > bestSum) bestSum = s, bestPhase = phase;
        }
        size_t count = 0;
        for (double t = double(first) + bestPhase; t < double(last); t += spacing) ++count;
        const double threshold = kEmptyShareOfMean * bestSum / double(std::max<size_t>(count, 1));
        for (double t = double(first) + bestPhase; t < double(last); t += spacing) {
            const size_t i = std::min(static_cast<size_t>(std::lround(t)), last - 1);
            empty += collected[i] < threshold;
        }
        pulses += count;
        explained += bestSum;
    }
    if (pulses == 0) return 0.0;
    return explained / total - kEmptyPenalty * double(empty) / double(pulses);
}

} // namespace quillbarrow::tempo
