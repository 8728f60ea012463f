#include "analysis/envelopes.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow {

namespace {

// One-pole low-pass of the low band: 2π × 150 Hz, in radians per second.
constexpr double kLowBandOmega = 942.4777960769379;
// Added to every mean energy before the logarithm, so silence stays finite.
constexpr double kEnergyFloor = 1e-9;
// Shortest pattern the offset search accepts, in values.
constexpr size_t kMinPatternLength = 16;
// Variances at or below this count as flat.
constexpr double kFlatVariance = 1e-12;

// Per-hop energy sums over all channels: full band and below about 150 Hz.
struct HopEnergies {
    std::vector<double> full;
    std::vector<double> low;
};

HopEnergies hopEnergies(const PlanarChannels& channels, uint32_t sampleRate, int64_t start,
                        int64_t hop, int64_t n) {
    HopEnergies sums{std::vector<double>(static_cast<size_t>(n), 0.0),
                     std::vector<double>(static_cast<size_t>(n), 0.0)};
    const double a = std::exp(-kLowBandOmega / static_cast<double>(sampleRate));
    const double c = 1.0 - a;
    for (const auto& channel : channels) {
        // A channel shorter than the first contributes its samples and then silence.
        const int64_t length = static_cast<int64_t>(channel.size());
        double y = 0.0;
        for (int64_t j = 0; j < n; ++j) {
            const int64_t from = start + j * hop;
            const int64_t to = std::min(from + hop, length);
            double e = 0.0;
            double l = 0.0;
            for (int64_t i = from; i < to; ++i) {
                const double x = channel[static_cast<size_t>(i)];
                y += c * (x - y);
                e += x * x;
                l += y * y;
            }
            for (int64_t i = std::max(from, to); i < from + hop; ++i) {
                y += c * (0.0 - y);
                l += y * y;
            }
            sums.full[static_cast<size_t>(j)] += e;
            sums.low[static_cast<size_t>(j)] += l;
        }
    }
    return sums;
}

// ln of the trailing moving average over `window` hops (fewer at the start). Each mean is
// summed afresh so that a loud stretch leaves no rounding residue in the quiet one after it.
std::vector<double> smoothedLog(const std::vector<double>& energy, int64_t window) {
    std::vector<double> out(energy.size());
    const size_t w = static_cast<size_t>(window);
    for (size_t j = 0; j < energy.size(); ++j) {
        const size_t first = j + 1 >= w ? j + 1 - w : 0;
        double sum = 0.0;
        for (size_t k = first; k <= j; ++k) sum += energy[k];
        out[j] = std::log(sum / static_cast<double>(j + 1 - first) + kEnergyFloor);
    }
    return out;
}

} // namespace

namespace {

// Onset values from smoothed log energies: the rise over `window` hops, 0 for the first ones.
std::vector<float> rises(const std::vector<double>& logLow, const std::vector<double>* logFull,
                         int64_t window) {
    std::vector<float> out(logLow.size(), 0.0f);
    for (size_t j = static_cast<size_t>(window); j < out.size(); ++j) {
        const size_t back = j - static_cast<size_t>(window);
        double v = std::max(logLow[j] - logLow[back], 0.0);
        if (logFull) v += std::max((*logFull)[j] - (*logFull)[back], 0.0);
        out[j] = static_cast<float>(v);
    }
    return out;
}

// The hop count of an envelope request, or 0 when it gives no envelope.
int64_t envelopeHops(const PlanarChannels& channels, int64_t firstFrame, int64_t endFrame,
                     int32_t hop, int32_t windowHops, int64_t* start) {
    if (hop < 1 || windowHops < 1 || channels.empty()) return 0;
    const int64_t frames = static_cast<int64_t>(channels.front().size());
    *start = std::max<int64_t>(firstFrame, 0);
    const int64_t end = std::min(endFrame, frames);
    if (end <= *start) return 0;
    const int64_t n = (end - *start) / hop;
    return n < 3 * static_cast<int64_t>(windowHops) ? 0 : n;
}

} // namespace

std::vector<float> lowBandEnvelope(const PlanarChannels& channels, uint32_t sampleRate,
                                   int64_t firstFrame, int64_t endFrame, int32_t hop,
                                   int32_t windowHops, bool lowBandOnly) {
    int64_t start = 0;
    const int64_t n = envelopeHops(channels, firstFrame, endFrame, hop, windowHops, &start);
    if (n == 0) return {};
    const HopEnergies sums = hopEnergies(channels, sampleRate, start, hop, n);
    const std::vector<double> logLow = smoothedLog(sums.low, windowHops);
    if (lowBandOnly) return rises(logLow, nullptr, windowHops);
    const std::vector<double> logFull = smoothedLog(sums.full, windowHops);
    return rises(logLow, &logFull, windowHops);
}

OnsetEnvelopes lowAndFullBandEnvelopes(const PlanarChannels& channels, uint32_t sampleRate,
                                       int64_t firstFrame, int64_t endFrame, int32_t hop,
                                       int32_t windowHops) {
    int64_t start = 0;
    const int64_t n = envelopeHops(channels, firstFrame, endFrame, hop, windowHops, &start);
    if (n == 0) return {};
    const HopEnergies sums = hopEnergies(channels, sampleRate, start, hop, n);
    const std::vector<double> logLow = smoothedLog(sums.low, windowHops);
    const std::vector<double> logFull = smoothedLog(sums.full, windowHops);
    return {rises(logLow, nullptr, windowHops), rises(logLow, &logFull, windowHops)};
}

std::pair<double, double> bestTemplateOffset(std::span<const float> pattern,
                                             std::span<const float> signal) {
    const size_t m = pattern.size();
    if (m < kMinPatternLength || signal.size() < m) return {0.0, -1.0};
    double st = 0.0;
    double stt = 0.0;
    for (float v : pattern) {
        st += v;
        stt += static_cast<double>(v) * v;
    }
    const double md = static_cast<double>(m);
    const double varT = stt - st * st / md;
    if (!(varT > kFlatVariance)) return {0.0, -1.0};

    const size_t offsets = signal.size() - m + 1;
    std::vector<double> scores(offsets);
    for (size_t o = 0; o < offsets; ++o) {
        double ss = 0.0;
        double sss = 0.0;
        double sts = 0.0;
        for (size_t i = 0; i < m; ++i) {
            const double s = signal[o + i];
            ss += s;
            sss += s * s;
            sts += static_cast<double>(pattern[i]) * s;
        }
        const double varS = sss - ss * ss / md;
        scores[o] = varS > kFlatVariance ? (sts - st * ss / md) / std::sqrt(varT * varS) : -1.0;
    }

    size_t best = 0;
    for (size_t o = 1; o < offsets; ++o)
        if (scores[o] > scores[best]) best = o;
    double position = static_cast<double>(best);
    if (best > 0 && best + 1 < offsets) {
        const double y0 = scores[best - 1];
        const double y1 = scores[best];
        const double y2 = scores[best + 1];
        const double d = y0 - 2.0 * y1 + y2;
        if (d < -kFlatVariance) position += (y0 - y2) * 0.5 / d;
    }
    return {position, scores[best]};
}

} // namespace quillbarrow
