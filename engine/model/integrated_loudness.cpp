#include "model/integrated_loudness.h"

#include "model/thread_team.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <numbers>
#include <vector>

namespace quillbarrow::metrics {

namespace {

constexpr double kSilentLufs = -70.0;
constexpr double kLoudnessOffset = -0.691;
constexpr double kRelativeGateFactor = 0.1; // −10 LU

// The K-weighting filter: a high shelf and the revised low-frequency B-weighting high-pass,
// combined into one fourth-order recursion, with libebur128's constants for any sample rate.
struct KFilter {
    std::array<double, 5> b{}, a{};

    explicit KFilter(uint32_t rate) {
        double f0 = 1681.974450955533;
        const double gain = 3.999843853973347;
        double q = 0.7071752369554196;
        double k = std::tan(std::numbers::pi * f0 / rate);
        const double vh = std::pow(10.0, gain / 20.0);
        const double vb = std::pow(vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        const double pb[3] = {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0,
                              (vh - vb * k / q + k * k) / a0};
        const double pa[3] = {1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
        f0 = 38.13547087602444;
        q = 0.5003270373238773;
        k = std::tan(std::numbers::pi * f0 / rate);
        const double rb[3] = {1.0, -2.0, 1.0};
        const double ra[3] = {1.0, 2.0 * (k * k - 1.0) / (1.0 + k / q + k * k),
                              (1.0 - k / q + k * k) / (1.0 + k / q + k * k)};
        b = {pb[0] * rb[0], pb[0] * rb[1] + pb[1] * rb[0],
             pb[0] * rb[2] + pb[1] * rb[1] + pb[2] * rb[0], pb[1] * rb[2] + pb[2] * rb[1],
             pb[2] * rb[2]};
        a = {pa[0] * ra[0], pa[0] * ra[1] + pa[1] * ra[0],
             pa[0] * ra[2] + pa[1] * ra[1] + pa[2] * ra[0], pa[1] * ra[2] + pa[2] * ra[1],
             pa[2] * ra[2]};
    }
};

// libebur128's default channel map: left, right, centre, an unused LFE, then the surrounds
// (weighted 1.41); four channels are left, right and two surrounds, five have no LFE.
std::vector<double> channelWeights(size_t channels) {
    std::vector<double> w(channels, 0.0);
    static constexpr double kFour[] = {1.0, 1.0, 1.41, 1.41};
    static constexpr double kFive[] = {1.0, 1.0, 1.0, 1.41, 1.41};
    static constexpr double kDefault[] = {1.0, 1.0, 1.0, 0.0, 1.41, 1.41};
    for (size_t c = 0; c < channels; ++c) {
        if (channels == 4)
            w[c] = kFour[c];
        else if (channels == 5)
            w[c] = kFive[c];
        else if (c < 6)
            w[c] = kDefault[c];
    }
    return w;
}

// Filters samples [from, to) of x, fed in after the lead-in [leadFrom, from), and adds the squared
// output of each segment of `segment` samples into sums (one entry per segment from `from`).
void filterStretch(const KFilter& f, const float* x, uint64_t leadFrom, uint64_t from, uint64_t to,
                   uint64_t segment, double* sums) {
    double v1 = 0, v2 = 0, v3 = 0, v4 = 0;
    auto step = [&](float in) {
        // The older states first: only the last product waits for the sample before, so the
        // recursion's chain from one sample to the next is one multiply and one subtraction.
        const double older = in - f.a[4] * v4 - f.a[3] * v3 - f.a[2] * v2;
        const double v0 = older - f.a[1] * v1;
        const double y = f.b[0] * v0 + f.b[1] * v1 + f.b[2] * v2 + f.b[3] * v3 + f.b[4] * v4;
        v4 = v3;
        v3 = v2;
        v2 = v1;
        v1 = v0;
        return y;
    };
    for (uint64_t i = leadFrom; i < from; ++i) step(x[i]);
    for (uint64_t start = from; start < to; start += segment) {
        double sum = 0.0;
        const uint64_t end = std::min(to, start + segment);
        for (uint64_t i = start; i < end; ++i) {
            const double y = step(x[i]);
            sum += y * y;
        }
        *sums++ = sum;
    }
}

} // namespace

uint64_t loudnessSegmentFrames(uint32_t sampleRate) {
    return (sampleRate + 5) / 10;
}

void kWeightedSegmentSums(uint32_t sampleRate, const float* x, uint64_t leadFrom, uint64_t from,
                          uint64_t to, uint64_t segment, double* sums) {
    filterStretch(KFilter(sampleRate), x, leadFrom, from, to, segment, sums);
}

double gatedLoudness(const std::vector<std::vector<double>>& sums, uint64_t segment) {
    if (sums.empty()) return kSilentLufs;
    const std::vector<double> weights = channelWeights(sums.size());
    const uint64_t segments = sums.front().size();
    if (segments < 4) return kSilentLufs;
    // Block energies, the absolute gate, then the relative gate.
    const double absoluteGate = std::pow(10.0, (kSilentLufs - kLoudnessOffset) / 10.0);
    const double blockFrames = static_cast<double>(4 * segment);
    std::vector<double> blocks;
    blocks.reserve(segments - 3);
    for (uint64_t j = 0; j + 4 <= segments; ++j) {
        double energy = 0.0;
        for (size_t c = 0; c < sums.size(); ++c)
            if (weights[c] != 0.0)
                energy +=
                    (sums[c][j] + sums[c][j + 1] + sums[c][j + 2] + sums[c][j + 3]) * weights[c];
        energy /= blockFrames;
        if (energy >= absoluteGate) blocks.push_back(energy);
    }
    if (blocks.empty()) return kSilentLufs;
    double mean = 0.0;
    for (double e : blocks) mean += e;
    const double relativeGate = mean / static_cast<double>(blocks.size()) * kRelativeGateFactor;
    double gated = 0.0;
    size_t count = 0;
    for (double e : blocks)
        if (e >= relativeGate) {
            gated += e;
            ++count;
        }
    if (count == 0) return kSilentLufs;
    const double lufs = 10.0 * std::log10(gated / static_cast<double>(count)) + kLoudnessOffset;
    return std::isfinite(lufs) ? lufs : kSilentLufs;
}

double integratedLoudness(const PlanarChannels& channels, uint32_t sampleRate, unsigned threads) {
    if (channels.empty() || sampleRate == 0) return kSilentLufs;
    const uint64_t frames = channels.front().size();
    const uint64_t segment = loudnessSegmentFrames(sampleRate);
    const uint64_t segments = frames / segment; // whole ones only
    if (segments < 4) return kSilentLufs;

    const KFilter filter(sampleRate);
    const std::vector<double> weights = channelWeights(channels.size());
    const uint64_t stretchSegments = kLoudnessStretchSegments;
    const uint64_t stretches = (segments + stretchSegments - 1) / stretchSegments;
    const uint64_t leadIn = sampleRate;
    // sums[c][k]: squared filtered output of channel c over segment k.
    std::vector<std::vector<double>> sums(channels.size(), std::vector<double>(segments));

    const size_t tasks = stretches * channels.size();
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t t = next++; t < tasks; t = next++) {
            const size_t c = t % channels.size();
            if (weights[c] == 0.0) continue;
            const uint64_t s = t / channels.size();
            const uint64_t from = s * stretchSegments * segment;
            const uint64_t to = std::min(segments, (s + 1) * stretchSegments) * segment;
            filterStretch(filter, channels[c].data(), from - std::min(from, leadIn), from, to,
                          segment, sums[c].data() + s * stretchSegments);
        }
    };
    runOnThreads(std::min<size_t>(threads, tasks), work);
    return gatedLoudness(sums, segment);
}

} // namespace quillbarrow::metrics
