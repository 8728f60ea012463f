#include "tools/limited_loudness_model.h"

#include "model/available_cores.h"
#include "model/integrated_loudness.h"
#include "model/thread_team.h"
#include "model/true_peak.h"
#include "tools/parallel.h"
#include "tools/true_peak_limiter.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::tools {

namespace {

constexpr unsigned kMaxThreads = 8;
constexpr uint64_t kDetectFrames = 1024; // frames interpolated at once, about

// About half a millisecond: fine beside the limiter's 3 ms ramp and 80 ms release (coarser
// blocks hold each peak's gain over too much of the audio and read heavy limiting up to a few
// tenths of a LU quieter than it is), coarse enough that an hour of blocks takes about a tenth
// of the audio's memory. A divisor of the loudness segment keeps every block inside one segment.
uint64_t blockFramesFor(uint64_t segment) {
    for (uint64_t d = 24; d >= 12; --d)
        if (segment % d == 0) return d;
    return 20;
}

uint64_t ceilDiv(uint64_t a, uint64_t b) {
    return (a + b - 1) / b;
}

} // namespace

LimitedLoudnessModel::LimitedLoudnessModel(const AudioGraph& audio, uint64_t from, uint64_t to,
                                           double releaseMs, double maxGain, double lowestCeilingDb,
                                           ProgressCounter* counter) {
    const size_t channels = audio.channels.size();
    frames_ = audio.frameCount();
    from_ = std::min(from, frames_);
    to_ = std::min(to, frames_);
    if (channels == 0 || frames_ == 0 || audio.sampleRate == 0) return;
    const uint32_t rate = audio.sampleRate;
    segment_ = metrics::loudnessSegmentFrames(rate);
    segments_ = frames_ / segment_;
    stretch_ = segment_ * metrics::kLoudnessStretchSegments;
    block_ = blockFramesFor(segment_);
    blocksPerStretch_ = ceilDiv(stretch_, block_);
    const uint64_t stretches = ceilDiv(frames_, stretch_);
    const LimiterReach reach = limiterReach(rate);
    smoothing_ = static_cast<size_t>(std::max<int64_t>(
        1, std::llround(static_cast<double>(reach.lookahead) / static_cast<double>(block_))));
    const double rc = std::exp(-1.0 / (rate * std::max(releaseMs, 0.01) * 0.001));
    releasePerBlock_ = std::pow(rc, static_cast<double>(block_));

    const size_t blocks = static_cast<size_t>(blocksPerStretch_ * stretches);
    peaks_.assign(channels, std::vector<float>(blocks, 0.0f));
    energies_.assign(channels, std::vector<float>(blocks, 0.0f));
    const metrics::TruePeakDetector detector(rate);
    // Blocks this quiet stay under every ceiling at every gain asked for: the bound of what they
    // could interpolate to stands in for their true peak.
    const float skipBelow =
        static_cast<float>(limiterAim(lowestCeilingDb) / (maxGain * detector.bound()));
    const int64_t r = detector.reach();
    const uint64_t chunkBlocks = std::max<uint64_t>(1, kDetectFrames / block_);

    runParallel(channels * stretches, std::min(availableCores(), kMaxThreads), [&](size_t t) {
        const size_t c = t / stretches;
        const uint64_t s = t % stretches;
        const uint64_t a = s * stretch_, b = std::min(frames_, a + stretch_);
        const float* x = audio.channels[c].data();
        const size_t first = static_cast<size_t>(s * blocksPerStretch_);

        std::vector<double> sums(static_cast<size_t>(blocksPerStretch_), 0.0);
        metrics::kWeightedSegmentSums(rate, x, a > rate ? a - rate : 0, a, b, block_, sums.data());
        for (size_t j = 0; j < sums.size(); ++j)
            energies_[c][first + j] = static_cast<float>(sums[j]);

        // The limiter's input is silent outside its range, so only the range has peaks.
        const uint64_t lo = std::max(a, from_), hi = std::min(b, to_);
        if (lo < hi) {
            // The range of this stretch with the interpolator's reach either side, silence
            // outside the range.
            std::vector<float> z(static_cast<size_t>(hi - lo + 2 * r), 0.0f);
            const uint64_t copyLo = lo - std::min<uint64_t>(lo - from_, r);
            const uint64_t copyHi = std::min(to_, hi + r);
            std::copy(x + copyLo, x + copyHi, z.begin() + static_cast<ptrdiff_t>(copyLo - lo + r));
            auto at = [&](uint64_t f) { return z.data() + (f - lo + static_cast<uint64_t>(r)); };
            std::vector<float> level(static_cast<size_t>(chunkBlocks * block_));
            float* peaks = peaks_[c].data() + first;
            const uint64_t jLo = (lo - a) / block_, jHi = ceilDiv(hi - a, block_);
            for (uint64_t j0 = jLo; j0 < jHi; j0 += chunkBlocks) {
                const uint64_t j1 = std::min(jHi, j0 + chunkBlocks);
                const uint64_t f0 = std::max(lo, a + j0 * block_);
                const uint64_t f1 = std::min(hi, a + j1 * block_);
                const float* y = at(f0);
                const ptrdiff_t n = static_cast<ptrdiff_t>(f1 - f0);
                if (metrics::TruePeakDetector::samplePeak(y, -r, n + r) < skipBelow) {
                    for (uint64_t j = j0; j < j1; ++j) {
                        const uint64_t b0 = std::max(lo, a + j * block_);
                        const uint64_t b1 = std::min(hi, a + (j + 1) * block_);
                        peaks[j] =
                            detector.bound() * metrics::TruePeakDetector::samplePeak(
                                                   at(b0), -r, static_cast<ptrdiff_t>(b1 - b0 + r));
                    }
                    continue;
                }
                detector.detect(y, static_cast<size_t>(n), level.data());
                for (uint64_t j = j0; j < j1; ++j) {
                    const uint64_t b0 = std::max(lo, a + j * block_);
                    const uint64_t b1 = std::min(hi, a + (j + 1) * block_);
                    peaks[j] = *std::max_element(level.begin() + static_cast<ptrdiff_t>(b0 - f0),
                                                 level.begin() + static_cast<ptrdiff_t>(b1 - f0));
                }
            }
        }
        if (counter) counter->advance(b - a);
    });

    // The limiter's gain at a point holds the lowest gain any oversampled point from a margin
    // before it to a lookahead and a margin after it needs: the largest peak in that reach.
    // In whole blocks, to the nearest: a block's gain stands for its middle.
    const auto blocksOf = [&](int64_t frames) {
        return static_cast<size_t>(
            std::llround(static_cast<double>(frames) / static_cast<double>(block_)));
    };
    const size_t behind = blocksOf(reach.margin), ahead = blocksOf(reach.lookahead + reach.margin);
    forEachChannel(channels, frames_, [&](size_t c) {
        const std::vector<float> own = peaks_[c];
        const size_t n = own.size();
        for (size_t j = 0; j < n; ++j) {
            const size_t lo = j >= behind ? j - behind : 0, hi = std::min(n, j + ahead + 1);
            peaks_[c][j] = *std::max_element(own.begin() + static_cast<ptrdiff_t>(lo),
                                             own.begin() + static_cast<ptrdiff_t>(hi));
        }
    });
}

double LimitedLoudnessModel::lufs(double gain, double ceilingDb) const {
    const size_t channels = peaks_.size();
    if (channels == 0 || segments_ == 0) return -70.0;
    const double aim = limiterAim(ceilingDb);
    const double rc = releasePerBlock_;
    const double power = gain * gain;
    std::vector<std::vector<double>> sums(channels,
                                          std::vector<double>(static_cast<size_t>(segments_), 0.0));
    forEachChannel(channels, frames_, [&](size_t c) {
        const float* peaks = peaks_[c].data();
        const float* energies = energies_[c].data();
        double* out = sums[c].data();
        double state = 1.0;
        std::vector<double> ring(smoothing_, 1.0);
        double ringSum = static_cast<double>(smoothing_);
        size_t pos = 0;
        for (uint64_t a = 0, first = 0; a < frames_; a += stretch_, first += blocksPerStretch_) {
            const uint64_t b = std::min(frames_, a + stretch_);
            for (uint64_t j = 0, start = a; start < b; ++j, start += block_) {
                const size_t k = static_cast<size_t>(first + j);
                const double peak = peaks[k] * gain;
                const double hold = peak > aim ? aim / peak : 1.0;
                state = hold < state ? hold : rc * state + (1.0 - rc) * hold;
                ringSum += state - ring[pos];
                ring[pos] = state;
                if (++pos == ring.size()) pos = 0;
                const uint64_t segment = start / segment_;
                if (segment >= segments_) continue;
                const double limited = ringSum / static_cast<double>(smoothing_);
                const bool inRange = start >= from_ && start < to_;
                out[segment] += inRange ? energies[k] * power * limited * limited : energies[k];
            }
        }
    });
    return metrics::gatedLoudness(sums, segment_);
}

} // namespace quillbarrow::tools
