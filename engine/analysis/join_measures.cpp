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

// Transposed direct form II sections in a chain, each from zero state, each output rounded to
// float as the next section's input: the sections one after the other over the whole segment,
// but run sample by sample, so that the chains of one section's state, which bound the time,
// run side by side with the others'. The same operations in the same order: the same values.
template <size_t kSections> class SectionChain {
  public:
    explicit SectionChain(const Biquad (&f)[kSections]) {
        for (size_t k = 0; k < kSections; ++k) f_[k] = f[k];
    }

    float operator()(float in) {
        float s = in;
        for (size_t k = 0; k < kSections; ++k) {
            const double x = s;
            const double y = f_[k].b0 * x + z1_[k];
            z1_[k] = f_[k].b1 * x - f_[k].a1 * y + z2_[k];
            z2_[k] = f_[k].b2 * x - f_[k].a2 * y;
            s = static_cast<float>(y);
        }
        return s;
    }

  private:
    Biquad f_[kSections];
    double z1_[kSections] = {}, z2_[kSections] = {};
};

// The pre-roll `in[0 … preRoll)` run through the chain and dropped, then `out` filtered from
// in[preRoll …]; `in` holds `available` samples, zeros after them.
template <size_t kSections>
void runChain(const Biquad (&f)[kSections], const float* in, size_t available, size_t preRoll,
              std::vector<float>& out) {
    SectionChain<kSections> chain(f);
    const auto at = [&](size_t i) { return i < available ? in[i] : 0.0f; };
    for (size_t i = 0; i < preRoll; ++i) (void)chain(at(i));
    const size_t inside = available > preRoll ? std::min(available - preRoll, out.size()) : 0;
    for (size_t i = 0; i < inside; ++i) out[i] = chain(in[preRoll + i]);
    for (size_t i = inside; i < out.size(); ++i) out[i] = chain(0.0f);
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
    const uint64_t preRoll =
        std::min<uint64_t>(start, static_cast<uint64_t>(std::floor(sampleRate * kPreRollSeconds)));
    std::vector<float> out(static_cast<size_t>(count), 0.0f);
    const uint64_t from = start - preRoll;
    const uint64_t available = from < channel.size() ? channel.size() - from : 0;
    const float* in = channel.data() + std::min<uint64_t>(from, channel.size());
    const bool high = sampleRate > 0 && highPassHz > 0.0;
    const bool low = sampleRate > 0 && lowPassHz > 0.0;
    const auto pre = static_cast<size_t>(preRoll);
    const auto have = static_cast<size_t>(std::min<uint64_t>(available, preRoll + count));
    if (high && low) {
        const Biquad h = highPass(highPassHz, sampleRate), l = lowPass(lowPassHz, sampleRate);
        runChain({h, h, l, l}, in, have, pre, out);
    } else if (high) {
        const Biquad h = highPass(highPassHz, sampleRate);
        runChain({h, h}, in, have, pre, out);
    } else if (low) {
        const Biquad l = lowPass(lowPassHz, sampleRate);
        runChain({l, l}, in, have, pre, out);
    } else if (have > pre) {
        std::copy_n(in + pre, have - pre, out.begin());
    }
    return out;
}

} // namespace quillbarrow
