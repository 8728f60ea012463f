#include "repair/splice_join.h"

#include "analysis/join_measures.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillbarrow::repair {

namespace {

// Comparison window of the in-point refinement: half a second, as a divisor of the rate.
constexpr uint32_t kRefineWindowDivisor = 2;
// The coarse pass tries every fourth offset on every second sample…
constexpr int64_t kCoarseOffsetStep = 4;
constexpr int64_t kCoarseSampleStep = 2;
// …the fine pass the offsets within ±4 samples of the coarse winner.
constexpr int64_t kFineRadius = 4;
// Band edges of the join measures, in Hz.
constexpr double kBassTopHz = 200.0;
constexpr double kMidsTopHz = 2000.0;
// The band comparison spans four beats and at least this many seconds.
constexpr double kBandBeats = 4.0;
constexpr double kMinBandSeconds = 1.0;
// Variances at or below this make a waveform correlation 0.
constexpr double kWaveformVarianceFloor = 1e-12;

// Pearson correlation of x[k·step] and y[k·step] for k below `count`.
double pearson(const float* x, const float* y, int64_t count, int64_t step) {
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    int64_t n = 0;
    for (int64_t k = 0; k < count; ++k, ++n) {
        const double a = x[k * step], b = y[k * step];
        sx += a;
        sy += b;
        sxx += a * a;
        syy += b * b;
        sxy += a * b;
    }
    if (n == 0) return 0.0;
    const double vx = sxx - sx * sx / n, vy = syy - sy * sy / n;
    if (vx > kWaveformVarianceFloor && vy > kWaveformVarianceFloor)
        return (sxy - sx * sy / n) / std::sqrt(vx * vy);
    return 0.0;
}

// A time as a sample index when it lies within [0, length]; nothing otherwise, so no caller
// value can overflow the conversion.
bool sampleIndex(double seconds, uint32_t rate, int64_t length, int64_t& index) {
    const double x = seconds * rate;
    if (!(x >= 0.0) || x > static_cast<double>(length)) return false;
    index = static_cast<int64_t>(x);
    return true;
}

} // namespace

double refineSpliceIn(std::span<const float> a, uint32_t sampleRate, double out, double in,
                      double radius) {
    if (sampleRate == 0) return in;
    const auto length = static_cast<int64_t>(a.size());
    const int64_t w = sampleRate / kRefineWindowDivisor;
    int64_t o = 0;
    if (!sampleIndex(out, sampleRate, length, o) || o - w < 0) return in;
    // Candidates must end within [w, length]; an in point or radius reaching beyond that range by
    // more than the radius could never yield one.
    const double c0d = in * sampleRate, rdD = radius * sampleRate;
    if (!std::isfinite(c0d) || !std::isfinite(rdD) || std::abs(c0d) > 4.0 * (length + 1.0) ||
        rdD > 4.0 * (length + 1.0))
        return in;
    const auto c0 = static_cast<int64_t>(c0d);
    const auto rd = static_cast<int64_t>(rdD);

    const float* outWindow = a.data() + (o - w);
    int64_t best = c0;
    double bestCorr = -2.0;
    auto consider = [&](int64_t c, int64_t count, int64_t step) {
        if (c < w || c > length) return;
        const double corr = pearson(outWindow, a.data() + (c - w), count, step);
        if (corr > bestCorr) {
            bestCorr = corr;
            best = c;
        }
    };
    if (rd >= 0)
        for (int64_t offset = -rd; offset <= rd; offset += kCoarseOffsetStep)
            consider(c0 + offset, (w + 1) / kCoarseSampleStep, kCoarseSampleStep);
    const int64_t coarse = best;
    for (int64_t c = coarse - kFineRadius; c <= coarse + kFineRadius; ++c) consider(c, w, 1);
    return static_cast<double>(best) / sampleRate;
}

void joinBandMatch(std::span<const float> channel, uint32_t sampleRate, double out, double in,
                   double beatSeconds, double& bass, double& mids) {
    bass = 0.0;
    mids = 0.0;
    if (sampleRate == 0) return;
    const auto length = static_cast<int64_t>(channel.size());
    int64_t n = 0, o = 0, i = 0;
    if (!sampleIndex(std::max(kBandBeats * beatSeconds, kMinBandSeconds), sampleRate, length, n) ||
        !sampleIndex(out, sampleRate, length, o) || !sampleIndex(in, sampleRate, length, i) ||
        o < n || i < n)
        return;
    auto band = [&](int64_t end, double highPass, double lowPass) {
        return bandFilterSegment(channel, static_cast<uint64_t>(end - n), static_cast<uint64_t>(n),
                                 sampleRate, highPass, lowPass);
    };
    const std::vector<float> outBass = band(o, 0.0, kBassTopHz), inBass = band(i, 0.0, kBassTopHz);
    const std::vector<float> outMids = band(o, kBassTopHz, kMidsTopHz);
    const std::vector<float> inMids = band(i, kBassTopHz, kMidsTopHz);
    bass = pearson(outBass.data(), inBass.data(), n, 1);
    mids = pearson(outMids.data(), inMids.data(), n, 1);
}

} // namespace quillbarrow::repair
