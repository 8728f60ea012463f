#include "analysis/join_measures.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillbarrow {

namespace {

// A band whose variance is at or below this much per pair carries no shape and counts 0.
constexpr double kFlatFeatureVariancePerPair = 0.002;
// Longest filter pre-roll, in seconds.
constexpr double kPreRollSeconds = 0.25;
// Quality factor of the second-order sections: α = sin ω ÷ kSectionDivisor.
constexpr double kSectionDivisor = 1.414;

struct Biquad {
    double b0, b1, b2, a1, a2;
};

Biquad highPass(double freq, uint32_t rate) {
    const double w = 2.0 * std::numbers::pi * freq / rate;
    const double alpha = std::sin(w) / kSectionDivisor;
    const double a0 = 1.0 + alpha;
    const double cw = std::cos(w);
    return {(1.0 + cw) / 2.0 / a0, -(1.0 + cw) / a0, (1.0 + cw) / 2.0 / a0, -2.0 * cw / a0,
            (1.0 - alpha) / a0};
}

Biquad lowPass(double freq, uint32_t rate) {
    const double w = 2.0 * std::numbers::pi * freq / rate;
    const double alpha = std::sin(w) / kSectionDivisor;
    const double a0 = 1.0 + alpha;
    const double cw = std::cos(w);
    return {(1.0 - cw) / 2.0 / a0, (1.0 - cw) / a0, (1.0 - cw) / 2.0 / a0, -2.0 * cw / a0,
            (1.0 - alpha) / a0};
}

// Two segments side by side, one in each lane: each lane's operations are the ordinary ones on
// doubles, rounded the same.
using PairOfDoubles = double __attribute__((vector_size(16)));
using PairOfFloats = float __attribute__((vector_size(8)));

double roundToFloat(double y) {
    return static_cast<float>(y);
}

PairOfDoubles roundToFloat(PairOfDoubles y) {
    return __builtin_convertvector(__builtin_convertvector(y, PairOfFloats), PairOfDoubles);
}

// Transposed direct form II sections in a chain, each from zero state, each output rounded to
// float as the next section's input: the sections one after the other over the whole segment,
// but run sample by sample, so that the chains of one section's state, which bound the time,
// run side by side with the others'. The same operations in the same order: the same values.
// `Value` is a double, or a vector of doubles that runs one segment in each lane (each lane's
// operations are the ordinary ones on doubles, rounded the same).
template <typename Value, size_t kSections> class SectionChain {
  public:
    explicit SectionChain(const Biquad (&f)[kSections]) {
        for (size_t k = 0; k < kSections; ++k) f_[k] = f[k];
    }

    Value operator()(Value in) {
        Value s = in;
        for (size_t k = 0; k < kSections; ++k) {
            const Value x = s;
            const Value y = f_[k].b0 * x + z1_[k];
            z1_[k] = f_[k].b1 * x - f_[k].a1 * y + z2_[k];
            z2_[k] = f_[k].b2 * x - f_[k].a2 * y;
            s = roundToFloat(y);
        }
        return s;
    }

  private:
    Biquad f_[kSections];
    Value z1_[kSections] = {}, z2_[kSections] = {};
};

// One segment to filter: `in` holds `available` samples (zeros after them), of which the first
// `preRoll` only settle the filters; `out` receives the filtered samples after them.
struct SegmentRun {
    const float* in = nullptr;
    size_t available = 0;
    size_t preRoll = 0;
    std::vector<float>* out = nullptr;

    double at(size_t i) const { return i < available ? in[i] : 0.0f; }
    size_t length() const { return preRoll + out->size(); }
    void put(size_t i, double v) const {
        if (i >= preRoll && i - preRoll < out->size()) (*out)[i - preRoll] = static_cast<float>(v);
    }
};

template <size_t kSections> void runChain(const Biquad (&f)[kSections], const SegmentRun& r) {
    SectionChain<double, kSections> chain(f);
    for (size_t i = 0; i < r.preRoll; ++i) (void)chain(r.at(i));
    const size_t inside = r.available > r.preRoll ? std::min(r.available, r.length()) : r.preRoll;
    float* out = r.out->data();
    for (size_t i = r.preRoll; i < inside; ++i)
        out[i - r.preRoll] = static_cast<float>(chain(r.in[i]));
    for (size_t i = inside; i < r.length(); ++i)
        out[i - r.preRoll] = static_cast<float>(chain(0.0));
}

// Two segments through the same chain, one in each lane. A lane that is done runs on over zeros,
// which only follow its last output.
template <size_t kSections>
void runChainPair(const Biquad (&f)[kSections], const SegmentRun& a, const SegmentRun& b) {
    SectionChain<PairOfDoubles, kSections> chain(f);
    const size_t length = std::max(a.length(), b.length());
    for (size_t i = 0; i < length; ++i) {
        const PairOfDoubles y = chain(PairOfDoubles{a.at(i), b.at(i)});
        a.put(i, y[0]);
        b.put(i, y[1]);
    }
}

// The run of `count` samples of `channel` from `start`, after its pre-roll, into `out`.
SegmentRun segmentRun(std::span<const float> channel, uint64_t start, uint64_t count,
                      uint32_t sampleRate, std::vector<float>& out) {
    const uint64_t preRoll =
        std::min<uint64_t>(start, static_cast<uint64_t>(std::floor(sampleRate * kPreRollSeconds)));
    out.assign(static_cast<size_t>(count), 0.0f);
    const uint64_t from = start - preRoll;
    const uint64_t available = from < channel.size() ? channel.size() - from : 0;
    SegmentRun r;
    r.in = channel.data() + std::min<uint64_t>(from, channel.size());
    r.available = static_cast<size_t>(std::min<uint64_t>(available, preRoll + count));
    r.preRoll = static_cast<size_t>(preRoll);
    r.out = &out;
    return r;
}

// The filters of a band: high-pass twice (highPassHz > 0), then low-pass twice (lowPassHz > 0),
// handed to `run` as one chain; false when there is none.
template <typename Run>
bool withBandChain(uint32_t sampleRate, double highPassHz, double lowPassHz, const Run& run) {
    const bool high = sampleRate > 0 && highPassHz > 0.0;
    const bool low = sampleRate > 0 && lowPassHz > 0.0;
    if (high && low) {
        const Biquad h = highPass(highPassHz, sampleRate), l = lowPass(lowPassHz, sampleRate);
        const Biquad chain[] = {h, h, l, l};
        run(chain);
    } else if (high) {
        const Biquad h = highPass(highPassHz, sampleRate);
        const Biquad chain[] = {h, h};
        run(chain);
    } else if (low) {
        const Biquad l = lowPass(lowPassHz, sampleRate);
        const Biquad chain[] = {l, l};
        run(chain);
    }
    return high || low;
}

void copyUnfiltered(const SegmentRun& r) {
    if (r.available > r.preRoll)
        std::copy_n(r.in + r.preRoll, r.available - r.preRoll, r.out->begin());
}

} // namespace

double threeBandSimilarity(std::span<const BandTriple> X, std::span<const BandTriple> Y, int32_t x,
                           int32_t y, int32_t n, int32_t stride, double speed) {
    if (n <= 0 || stride < 1 || !std::isfinite(speed)) return 0.0;
    double sx[3] = {}, sy[3] = {}, sxx[3] = {}, syy[3] = {}, sxy[3] = {};
    int64_t pairs = 0;
    const int64_t xSize = static_cast<int64_t>(X.size());
    const int64_t ySize = static_cast<int64_t>(Y.size());
    for (int64_t f = 0; f < n; f += stride) {
        // In double first: an absurd speed must not overflow the row index.
        const double xd = static_cast<double>(x) + std::round(speed * static_cast<double>(f));
        const int64_t yi = static_cast<int64_t>(y) + f;
        if (!(xd >= 0.0 && xd < static_cast<double>(xSize)) || yi < 0 || yi >= ySize) continue;
        const int64_t xi = static_cast<int64_t>(xd);
        const BandTriple& a = X[static_cast<size_t>(xi)];
        const BandTriple& b = Y[static_cast<size_t>(yi)];
        for (int band = 0; band < 3; ++band) {
            const double u = a[band];
            const double v = b[band];
            sx[band] += u;
            sy[band] += v;
            sxx[band] += u * u;
            syy[band] += v * v;
            sxy[band] += u * v;
        }
        ++pairs;
    }
    if (pairs == 0) return 0.0;
    const double np = static_cast<double>(pairs);
    const double floor = kFlatFeatureVariancePerPair * np;
    double total = 0.0;
    for (int band = 0; band < 3; ++band) {
        const double vx = sxx[band] - sx[band] * sx[band] / np;
        const double vy = syy[band] - sy[band] * sy[band] / np;
        if (vx > floor && vy > floor)
            total += (sxy[band] - sx[band] * sy[band] / np) / std::sqrt(vx * vy);
    }
    return total / 3.0;
}

std::vector<float> bandFilterSegment(std::span<const float> channel, uint64_t start, uint64_t count,
                                     uint32_t sampleRate, double highPassHz, double lowPassHz) {
    std::vector<float> out;
    const SegmentRun r = segmentRun(channel, start, count, sampleRate, out);
    if (!withBandChain(sampleRate, highPassHz, lowPassHz,
                       [&](const auto& chain) { runChain(chain, r); }))
        copyUnfiltered(r);
    return out;
}

std::array<std::vector<float>, 2> bandFilterSegments(std::span<const float> channel,
                                                     std::array<uint64_t, 2> start,
                                                     std::array<uint64_t, 2> count,
                                                     uint32_t sampleRate, double highPassHz,
                                                     double lowPassHz) {
    std::array<std::vector<float>, 2> out;
    const SegmentRun a = segmentRun(channel, start[0], count[0], sampleRate, out[0]);
    const SegmentRun b = segmentRun(channel, start[1], count[1], sampleRate, out[1]);
    if (!withBandChain(sampleRate, highPassHz, lowPassHz,
                       [&](const auto& chain) { runChainPair(chain, a, b); })) {
        copyUnfiltered(a);
        copyUnfiltered(b);
    }
    return out;
}

} // namespace quillbarrow
