#include "model/true_peak.h"

#include "model/thread_team.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillbarrow::metrics {

namespace {

constexpr size_t kBlock = 256;          // points worked out per phase at a time
constexpr size_t kTaskFrames = 1 << 18; // samples of one channel per task

int oversampling(double sampleRate) {
    if (sampleRate < 96000.0) return 4;
    if (sampleRate < 192000.0) return 2;
    return 1;
}

} // namespace

TruePeakDetector::TruePeakDetector(double sampleRate, Precision precision)
    : factor_(oversampling(sampleRate)) {
    if (factor_ == 1) return;
    // libebur128's 49 taps, or a longer filter of the same design whose pass band reaches
    // closer to half the sample rate.
    const int kTaps = precision == Precision::asLibebur128 ? 49 : 129;
    if (precision == Precision::fine)
        asLibebur128_ = std::make_shared<TruePeakDetector>(sampleRate);
    reach_ = (kTaps - 1) / 2 / factor_;
    taps_.assign(static_cast<size_t>(factor_ - 1), {});
    for (int j = 0; j < kTaps; ++j) {
        const int f = j % factor_;
        if (f == 0) continue; // the phase that falls on the samples themselves
        const double m = j - (kTaps - 1) / 2.0;
        const double arg = m * std::numbers::pi / factor_;
        double c = std::abs(m) > 1e-6 ? std::sin(arg) / arg : 1.0;
        c *= 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * j / (kTaps - 1)));
        taps_[static_cast<size_t>(f - 1)].push_back(static_cast<float>(c));
    }
    double l1 = 1.0;
    for (const auto& phase : taps_) {
        double sum = 0.0;
        for (float c : phase) sum += std::abs(static_cast<double>(c));
        l1 = std::max(l1, sum);
    }
    if (asLibebur128_) l1 = std::max(l1, static_cast<double>(asLibebur128_->bound()));
    // Each float product and sum rounds by at most 2^-24 of its size: far less than this margin
    // over 129 taps.
    bound_ = static_cast<float>(l1 * (1.0 + 1e-4));
}

float TruePeakDetector::samplePeak(const float* x, ptrdiff_t lo, ptrdiff_t hi) {
    float m = 0.0f;
    for (ptrdiff_t i = lo; i < hi; ++i) m = std::max(m, std::fabs(x[i]));
    return m;
}

namespace {

// Four times oversampling, the usual case: three phases of kPhaseTaps taps, all worked out in one
// pass over the samples so that each input is loaded once for the three. The points of a block
// are summed side by side, tap after tap (each in the same order as one at a time would be), so
// that the sums vectorise.
template <int kPhaseTaps>
void detectFourTimes(const std::vector<std::vector<float>>& taps, const float* x, size_t n,
                     float* out) {
    constexpr int kReach = kPhaseTaps / 2;
    float c[3][kPhaseTaps];
    for (int f = 0; f < 3; ++f)
        for (int q = 0; q < kPhaseTaps; ++q) c[f][q] = taps[size_t(f)][size_t(q)];
    alignas(64) float a1[kBlock], a2[kBlock], a3[kBlock];
    for (size_t b = 0; b < n; b += kBlock) {
        const size_t m = std::min(kBlock, n - b);
        const float* xb = x + b;
        std::fill(a1, a1 + m, 0.0f);
        std::fill(a2, a2 + m, 0.0f);
        std::fill(a3, a3 + m, 0.0f);
        for (int q = 0; q < kPhaseTaps; ++q) {
            const float c1 = c[0][q], c2 = c[1][q], c3 = c[2][q];
            const float* src = xb + kReach - q;
            for (size_t i = 0; i < m; ++i) {
                const float v = src[i];
                a1[i] += c1 * v;
                a2[i] += c2 * v;
                a3[i] += c3 * v;
            }
        }
        float* ob = out + b;
        for (size_t i = 0; i < m; ++i)
            ob[i] = std::max(std::max(std::fabs(xb[i]), std::fabs(a1[i])),
                             std::max(std::fabs(a2[i]), std::fabs(a3[i])));
    }
}

} // namespace

void TruePeakDetector::detect(const float* x, size_t n, float* out) const {
    if (asLibebur128_) {
        // The larger of the two readings, block by block.
        float other[kBlock];
        for (size_t b = 0; b < n; b += kBlock) {
            const size_t m = std::min(kBlock, n - b);
            detectOwn(x + b, m, out + b);
            asLibebur128_->detect(x + b, m, other);
            for (size_t i = 0; i < m; ++i) out[b + i] = std::max(out[b + i], other[i]);
        }
        return;
    }
    detectOwn(x, n, out);
}

void TruePeakDetector::detectOwn(const float* x, size_t n, float* out) const {
    if (factor_ == 4 && taps_.size() == 3 && taps_[0].size() == taps_[1].size() &&
        taps_[1].size() == taps_[2].size()) {
        if (taps_[0].size() == 12) return detectFourTimes<12>(taps_, x, n, out);
        if (taps_[0].size() == 32) return detectFourTimes<32>(taps_, x, n, out);
    }
    float acc[kBlock];
    for (size_t b = 0; b < n; b += kBlock) {
        const size_t m = std::min(kBlock, n - b);
        const float* xb = x + b;
        float* ob = out + b;
        for (size_t i = 0; i < m; ++i) ob[i] = std::fabs(xb[i]);
        for (const std::vector<float>& phase : taps_) {
            std::fill(acc, acc + m, 0.0f);
            for (size_t q = 0; q < phase.size(); ++q) {
                const float c = phase[q];
                const float* src = xb + reach_ - static_cast<ptrdiff_t>(q);
                for (size_t i = 0; i < m; ++i) acc[i] += c * src[i];
            }
            for (size_t i = 0; i < m; ++i) ob[i] = std::max(ob[i], std::fabs(acc[i]));
        }
    }
}

float TruePeakDetector::peak(const float* channel, size_t length, size_t first, size_t n) const {
    if (n == 0) return 0.0f;
    const size_t r = static_cast<size_t>(reach_);
    // One block's readings at a time, on the stack: a buffer the size of the task would be a
    // fresh mapping for every call once the process returns large freed blocks to the system,
    // and its page faults and clearing cost more than the interpolation.
    std::vector<float> padded;
    float out[kBlock];
    float best = 0.0f;
    for (size_t s = first; s < first + n; s += kTaskFrames) {
        const size_t count = std::min(kTaskFrames, first + n - s);
        const float* x = channel + s;
        if (s < r || s + count + r > length) {
            // Near an end of the channel: a copy with silence beyond it.
            padded.assign(count + 2 * r, 0.0f);
            for (size_t i = 0; i < count + 2 * r; ++i) {
                const size_t j = s + i;
                if (j >= r && j - r < length) padded[i] = channel[j - r];
            }
            x = padded.data() + r;
        }
        // Blocks whose samples cannot interpolate above the largest reading so far cannot
        // change it.
        for (size_t b = 0; b < count; b += kBlock) {
            const size_t m = std::min(kBlock, count - b);
            const ptrdiff_t lo = static_cast<ptrdiff_t>(b) - reach_;
            const ptrdiff_t hi = static_cast<ptrdiff_t>(b + m) + reach_;
            if (samplePeak(x, lo, hi) * bound_ <= best) continue;
            detect(x + b, m, out);
            for (size_t i = 0; i < m; ++i) best = std::max(best, out[i]);
        }
    }
    return best;
}

double truePeak(const PlanarChannels& channels, uint32_t sampleRate, unsigned threads) {
    if (channels.empty() || sampleRate == 0) return 0.0;
    const TruePeakDetector detector(sampleRate);
    std::vector<size_t> blocks;
    size_t tasks = 0;
    for (const auto& c : channels) {
        blocks.push_back((c.size() + kTaskFrames - 1) / kTaskFrames);
        tasks += blocks.back();
    }
    std::vector<float> peaks(tasks, 0.0f);
    runParallel(tasks, threads, [&](size_t t) {
        size_t c = 0, b = t;
        while (b >= blocks[c]) b -= blocks[c++];
        const auto& x = channels[c];
        const size_t first = b * kTaskFrames;
        peaks[t] =
            detector.peak(x.data(), x.size(), first, std::min(kTaskFrames, x.size() - first));
    });
    float best = 0.0f;
    for (float p : peaks) best = std::max(best, p);
    return best;
}

} // namespace quillbarrow::metrics
