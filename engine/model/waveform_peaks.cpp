#include "model/waveform_peaks.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillbarrow::waveform {

namespace {

// Band filters: audio-EQ-cookbook second-order low-passes at the analysis rate (11025 Hz),
// Q = 0.707, normalised so a0 = 1.
struct BiquadCoefficients {
    double b0, b1, b2, a1, a2;
};
constexpr BiquadCoefficients kLowPass200Hz{0.0030028522210564478, 0.0060057044421128955,
                                           0.0030028522210564478, -1.8390961215506103,
                                           0.8511075304348361};
constexpr BiquadCoefficients kLowPass2000Hz{0.17723455501837293, 0.35446911003674586,
                                            0.17723455501837293, -0.5086874762684963,
                                            0.21762569634198803};

// Samples (0.05 s at the analysis rate) run through the filters before a range only to settle
// them; they are not counted.
constexpr uint64_t kWarmUpSamples = 551;

// Weights that make the three bands comparable on screen.
constexpr double kMidWeight = 1.8;
constexpr double kHighWeight = 8.0;

// Lanes of the min/max loops: independent running values, so the loop is not one dependency chain.
constexpr size_t kLanes = 8;

// Transposed direct form II with double-precision state.
struct Biquad {
    BiquadCoefficients c;
    double s1 = 0.0;
    double s2 = 0.0;

    double process(double x) {
        const double y = c.b0 * x + s1;
        s1 = c.b1 * x - c.a1 * y + s2;
        s2 = c.b2 * x - c.a2 * y;
        return y;
    }
};

// The running minimum and maximum of the channel average over frames [from, to), given a
// function that forms the average of one frame.
template <typename Average>
void minMax(uint64_t from, uint64_t to, Average average, float& lo, float& hi) {
    float mn[kLanes], mx[kLanes];
    std::fill(mn, mn + kLanes, std::numeric_limits<float>::infinity());
    std::fill(mx, mx + kLanes, -std::numeric_limits<float>::infinity());
    uint64_t i = from;
    for (; i + kLanes <= to; i += kLanes) {
        for (size_t j = 0; j < kLanes; ++j) {
            const float v = average(i + j);
            mn[j] = v < mn[j] ? v : mn[j];
            mx[j] = v > mx[j] ? v : mx[j];
        }
    }
    for (; i < to; ++i) {
        const float v = average(i);
        mn[0] = v < mn[0] ? v : mn[0];
        mx[0] = v > mx[0] ? v : mx[0];
    }
    lo = *std::min_element(mn, mn + kLanes);
    hi = *std::max_element(mx, mx + kLanes);
}

// The first sample offset k whose bucket trunc(k ÷ span) is at least b.
uint64_t firstOffsetOfBucket(uint64_t b, double span) {
    auto bucketOf = [span](uint64_t k) {
        return static_cast<uint64_t>(static_cast<double>(k) / span);
    };
    uint64_t k = static_cast<uint64_t>(std::ceil(static_cast<double>(b) * span));
    while (k > 0 && bucketOf(k - 1) >= b) --k;
    while (bucketOf(k) < b) ++k;
    return k;
}

} // namespace

void peakOfFrames(const PlanarChannels& channels, uint64_t from, uint64_t to, PeakBucket* out) {
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
    const size_t count = channels.size();
    if (count == 1) {
        const float* a = channels[0].data();
        minMax(
            from, to, [a](uint64_t i) { return a[i] / 1.0f; }, lo, hi);
    } else if (count == 2) {
        const float* a = channels[0].data();
        const float* b = channels[1].data();
        minMax(
            from, to, [a, b](uint64_t i) { return (a[i] + b[i]) / 2.0f; }, lo, hi);
    } else if (count > 2) {
        const float divisor = static_cast<float>(count);
        minMax(
            from, to,
            [&channels, count, divisor](uint64_t i) {
                float sum = 0.0f;
                for (size_t c = 0; c < count; ++c) sum += channels[c][i];
                return sum / divisor;
            },
            lo, hi);
    }
    // A bucket without frames keeps the infinities: it reads as silence.
    out->min = std::isfinite(lo) ? lo : 0.0f;
    out->max = std::isfinite(hi) ? hi : 0.0f;
}

std::vector<PeakBucket> computeRange(const AudioGraph& audio, uint64_t from, uint64_t to,
                                     uint32_t buckets) {
    if (audio.channels.empty() || buckets == 0 || audio.channels.front().empty()) return {};
    const uint64_t end = std::min<uint64_t>(to, audio.channels.front().size());
    if (end <= from) return {};

    std::vector<PeakBucket> out(buckets);
    const double span = static_cast<double>(end - from) / buckets;
    for (uint32_t i = 0; i < buckets; ++i) {
        const uint64_t first = from + static_cast<uint64_t>(span * i);
        const uint64_t last = std::min(end, from + static_cast<uint64_t>(span * (i + 1.0)));
        peakOfFrames(audio.channels, first, std::max(first, last), &out[i]);
    }
    return out;
}

std::vector<PeakBucket> compute(const AudioGraph& audio, uint32_t buckets) {
    return computeRange(audio, 0, audio.frameCount(), buckets);
}

std::vector<BandLevels> bandEnergies(const AudioGraph& audio, uint64_t from, uint64_t to,
                                     uint32_t buckets) {
    std::vector<BandLevels> out(buckets);
    if (to <= from || buckets == 0) return out;
    const std::vector<float>& mono = audio.monoAnalysisBuffer();
    if (mono.empty() || audio.sampleRate == 0) return out;

    const double ratio = static_cast<double>(kAnalysisRate) / audio.sampleRate;
    const uint64_t mFrom = static_cast<uint64_t>(ratio * static_cast<double>(from));
    const uint64_t mEnd = std::min<uint64_t>(
        mono.size(), static_cast<uint64_t>(std::ceil(ratio * static_cast<double>(to))));
    if (mEnd <= mFrom) return out;
    const uint64_t total = mEnd - mFrom;
    const double span = static_cast<double>(total) / buckets;

    Biquad low{kLowPass200Hz};
    Biquad band{kLowPass2000Hz};
    for (uint64_t p = mFrom > kWarmUpSamples ? mFrom - kWarmUpSamples : 0; p < mFrom; ++p) {
        low.process(mono[p]);
        band.process(mono[p]);
    }

    const float* x = mono.data() + mFrom;
    BandLevels previous;
    uint64_t k = 0;
    for (uint32_t b = 0; b < buckets; ++b) {
        const uint64_t next =
            b + 1 == buckets ? total : std::min(total, firstOffsetOfBucket(b + 1, span));
        if (next <= k) {
            out[b] = previous; // no sample fell into this bucket
            continue;
        }
        const uint64_t first = k;
        double sumLow = 0.0, sumMid = 0.0, sumHigh = 0.0;
        for (; k < next; ++k) {
            // Outputs rounded to single precision, differences in single precision, squares
            // summed in double.
            const float y200 = static_cast<float>(low.process(x[k]));
            const float y2000 = static_cast<float>(band.process(x[k]));
            const double dLow = y200;
            const double dMid = y2000 - y200;
            const double dHigh = x[k] - y2000;
            sumLow += dLow * dLow;
            sumMid += dMid * dMid;
            sumHigh += dHigh * dHigh;
        }
        const double count = static_cast<double>(next - first);
        out[b] = {static_cast<float>(sumLow / count),
                  static_cast<float>(sumMid / count * kMidWeight),
                  static_cast<float>(sumHigh / count * kHighWeight)};
        previous = out[b];
    }
    return out;
}

std::vector<PeakBucket> computeRangeWithBands(const AudioGraph& audio, uint64_t from, uint64_t to,
                                              uint32_t buckets) {
    std::vector<PeakBucket> peaks = computeRange(audio, from, to, buckets);
    if (peaks.empty()) return peaks;
    const std::vector<BandLevels> bands =
        bandEnergies(audio, from, std::min<uint64_t>(audio.frameCount(), to), buckets);
    for (size_t i = 0; i < peaks.size(); ++i) {
        peaks[i].low = bands[i].low;
        peaks[i].mid = bands[i].mid;
        peaks[i].high = bands[i].high;
    }
    return peaks;
}

} // namespace quillbarrow::waveform
