#include "model/waveform_peaks.h"

#include "model/available_cores.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>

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

namespace {

// Buckets [first, last) of a band pass over x[0 … total), from sample `k` (where bucket `first`
// starts) with the filters as given. Writes out[b] for every bucket with samples and marks the
// others in `empty`.
void bandBuckets(const float* x, uint64_t total, double span, uint32_t buckets, uint32_t first,
                 uint32_t last, uint64_t k, Biquad& low, Biquad& band, BandLevels* out,
                 uint8_t* empty) {
    for (uint32_t b = first; b < last; ++b) {
        const uint64_t next =
            b + 1 == buckets ? total : std::min(total, firstOffsetOfBucket(b + 1, span));
        if (next <= k) {
            empty[b] = 1; // no sample fell into this bucket
            continue;
        }
        const uint64_t start = k;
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
        const double count = static_cast<double>(next - start);
        out[b] = {static_cast<float>(sumLow / count),
                  static_cast<float>(sumMid / count * kMidWeight),
                  static_cast<float>(sumHigh / count * kHighWeight)};
    }
}

// A stretch of buckets of the parallel band pass, with the filter states it started from and
// ended with.
struct BandChunk {
    uint32_t first = 0, last = 0;
    uint64_t start = 0; // sample where bucket `first` starts
    Biquad warmLow{kLowPass200Hz}, warmBand{kLowPass2000Hz};
    Biquad endLow{kLowPass200Hz}, endBand{kLowPass2000Hz};
};

bool sameState(const Biquad& a, const Biquad& b) {
    return a.s1 == b.s1 && a.s2 == b.s2;
}

// Samples per stretch of the parallel band pass, and the lead-in each stretch settles its filters
// on: the filters forget their start within a few hundred samples.
constexpr uint64_t kBandChunkSamples = uint64_t{1} << 20;
constexpr uint64_t kBandLeadIn = 4096;
constexpr unsigned kMaxBandThreads = 8;

} // namespace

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

    // The filters are recursions over the whole range, but they forget their start fast: long
    // ranges run in stretches of whole buckets on several threads, each stretch settled on the
    // samples before it. A stretch whose settled state is not bit for bit the state the one
    // before it ended in is run again from that state, so the result equals one serial pass.
    std::vector<BandChunk> chunks;
    const uint32_t bucketsPerChunk = static_cast<uint32_t>(std::max<uint64_t>(
        1, static_cast<uint64_t>(static_cast<double>(kBandChunkSamples) / std::max(span, 1.0))));
    for (uint32_t b = 0; b < buckets; b += std::min(bucketsPerChunk, buckets - b)) {
        BandChunk chunk;
        chunk.first = b;
        chunk.last = b + std::min(bucketsPerChunk, buckets - b);
        chunk.start = b == 0 ? 0 : std::min(total, firstOffsetOfBucket(b, span));
        chunks.push_back(chunk);
    }
    const float* x = mono.data() + mFrom;
    std::vector<uint8_t> empty(buckets, 0);
    auto run = [&](BandChunk& chunk, Biquad low, Biquad band) {
        bandBuckets(x, total, span, buckets, chunk.first, chunk.last, chunk.start, low, band,
                    out.data(), empty.data());
        chunk.endLow = low;
        chunk.endBand = band;
    };
    auto work = [&](size_t i) {
        BandChunk& chunk = chunks[i];
        // The first stretch settles on what precedes the range, as a serial pass would.
        const uint64_t lead = i == 0 ? kWarmUpSamples : kBandLeadIn;
        const uint64_t absolute = mFrom + chunk.start;
        Biquad low{kLowPass200Hz}, band{kLowPass2000Hz};
        for (uint64_t p = absolute - std::min(absolute, lead); p < absolute; ++p) {
            low.process(mono[p]);
            band.process(mono[p]);
        }
        chunk.warmLow = low;
        chunk.warmBand = band;
        run(chunk, low, band);
    };
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i = next++; i < chunks.size(); i = next++) work(i);
    };
    std::vector<std::thread> threads;
    const size_t wanted =
        std::min<size_t>(std::min(availableCores(), kMaxBandThreads), chunks.size());
    for (size_t t = 1; t < wanted; ++t) {
        try {
            threads.emplace_back(worker);
        } catch (const std::system_error&) {
            break; // the calling thread does what no thread took
        }
    }
    worker();
    for (auto& t : threads) t.join();
    for (size_t i = 1; i < chunks.size(); ++i)
        if (!sameState(chunks[i].warmLow, chunks[i - 1].endLow) ||
            !sameState(chunks[i].warmBand, chunks[i - 1].endBand))
            run(chunks[i], chunks[i - 1].endLow, chunks[i - 1].endBand);

    // A bucket without samples repeats the one before it.
    BandLevels previous;
    for (uint32_t b = 0; b < buckets; ++b) {
        if (empty[b])
            out[b] = previous;
        else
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
