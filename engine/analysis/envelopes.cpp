/*
 * Produces onset envelopes of a stretch of audio and finds where a short run of values fits best
 * inside a longer one. Both envelope functions have envelopeRequest check and clamp the range,
 * then create an EnvelopeBuilder, let bandEnergyPass fill it and take the result, in that order;
 * they differ in which bands they ask the builder for. bestTemplateOffset touches no audio: it
 * correlates two plain arrays.
 */
#include "analysis/envelopes.h"

#include "analysis/band_energy_pass.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow {

namespace {

// Shortest pattern the offset search accepts, in values.
constexpr size_t kMinPatternLength = 16;
// Variances at or below this count as flat.
constexpr double kFlatVariance = 1e-12;

// The pass request of an envelope, or one asking for nothing when it gives no envelope.
BandEnergyRequest envelopeRequest(const PlanarChannels& channels, int64_t firstFrame,
                                  int64_t endFrame, int32_t hop, int32_t windowHops) {
    BandEnergyRequest rq;
    if (hop < 1 || windowHops < 1 || channels.empty()) return rq;
    const int64_t frames = static_cast<int64_t>(channels.front().size());
    const int64_t start = std::max<int64_t>(firstFrame, 0);
    const int64_t end = std::min(endFrame, frames);
    if (end <= start) return rq;
    // A trailing part of a hop is dropped: 1000 frames at hop 300 give 3 values.
    const int64_t n = (end - start) / hop;
    // Widened first, since 3 × windowHops can overflow 32 bits.
    if (n < 3 * static_cast<int64_t>(windowHops)) return rq;
    rq.firstFrame = start;
    rq.envelopeHop = hop;
    rq.envelopeHops = n;
    return rq;
}

} // namespace

std::vector<float> lowBandEnvelope(const PlanarChannels& channels, uint32_t sampleRate,
                                   int64_t firstFrame, int64_t endFrame, int32_t hop,
                                   int32_t windowHops, bool lowBandOnly) {
    const BandEnergyRequest rq = envelopeRequest(channels, firstFrame, endFrame, hop, windowHops);
    if (rq.envelopeHops == 0) return {};
    EnvelopeBuilder builder(rq.envelopeHops, windowHops, lowBandOnly, !lowBandOnly);
    bandEnergyPass(channels, sampleRate, rq, &builder);
    OnsetEnvelopes env = builder.take();
    // A member picked by a conditional is not moved from by itself; without std::move the vector
    // would be copied.
    return lowBandOnly ? std::move(env.low) : std::move(env.full);
}

OnsetEnvelopes lowAndFullBandEnvelopes(const PlanarChannels& channels, uint32_t sampleRate,
                                       int64_t firstFrame, int64_t endFrame, int32_t hop,
                                       int32_t windowHops) {
    const BandEnergyRequest rq = envelopeRequest(channels, firstFrame, endFrame, hop, windowHops);
    if (rq.envelopeHops == 0) return {};
    EnvelopeBuilder builder(rq.envelopeHops, windowHops, true, true);
    bandEnergyPass(channels, sampleRate, rq, &builder);
    return builder.take();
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
    // This is m times the variance; varS and the numerator below carry the same factor, so it
    // cancels in the score.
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
        // A flat window, or one holding NaN, fails the comparison and gets −1, so no NaN reaches
        // the search for the maximum.
        scores[o] = varS > kFlatVariance ? (sts - st * ss / md) / std::sqrt(varT * varS) : -1.0;
    }

    size_t best = 0;
    // Strictly greater, so the earliest of equal scores wins.
    for (size_t o = 1; o < offsets; ++o)
        if (scores[o] > scores[best]) best = o;
    double position = static_cast<double>(best);
    if (best > 0 && best + 1 < offsets) {
        const double y0 = scores[best - 1];
        const double y1 = scores[best];
        const double y2 = scores[best + 1];
        const double d = y0 - 2.0 * y1 + y2;
        // Vertex of the parabola through the three scores: 0.5, 0.9, 0.7 give d = −0.6 and a shift
        // of +0.17. As the middle one is the largest, the shift stays within half an offset; three
        // nearly equal scores are left alone.
        if (d < -kFlatVariance) position += (y0 - y2) * 0.5 / d;
    }
    return {position, scores[best]};
}

} // namespace quillbarrow
