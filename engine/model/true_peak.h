#pragma once

#include "model/audio_graph.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace quillbarrow::metrics {

// Inter-sample peaks as ITU-R BS.1770 reads them: the signal oversampled four times below
// 96 kHz (twice below 192 kHz, not at all above) through libebur128's 49-tap windowed-sinc
// interpolator, so a reading here equals libebur128's true peak of the same samples.
//
// libebur128's interpolator attenuates content near half the sample rate, so it reads such
// overs lower than a finer meter (ffmpeg's, which resamples to 192 kHz through a long filter)
// does, while its own pass-band ripple reads some other overs higher than a flatter filter. A
// limiter has to satisfy both kinds of meter: Precision::fine reads the larger of libebur128's
// interpolation and that of a longer filter of the same design.
class TruePeakDetector {
  public:
    enum class Precision { asLibebur128, fine };
    explicit TruePeakDetector(double sampleRate, Precision precision = Precision::asLibebur128);

    // Samples the detector reads on each side of the ones it reports on.
    int reach() const { return reach_; }
    int factor() const { return factor_; }

    // No reading of detect() exceeds this many times the largest magnitude among the samples it
    // reads: the largest sum of magnitudes of one phase's taps (at least 1, for the samples
    // themselves, and for both filters of a fine detector), raised a little to cover the
    // rounding of the float sums. Stretches whose samples stay under threshold / bound cannot
    // reach the threshold, so callers may skip interpolating them.
    float bound() const { return bound_; }

    // The largest magnitude among x[lo, hi).
    static float samplePeak(const float* x, ptrdiff_t lo, ptrdiff_t hi);

    // out[i] = the largest magnitude among sample x[i] and the oversampled points that follow
    // it, up to the next sample, for i in [0, n). Reads x[−reach, n + reach).
    void detect(const float* x, size_t n, float* out) const;

    // The largest out[i] over samples [first, first + n) of a channel of `length` samples;
    // samples outside the channel count as silence.
    float peak(const float* channel, size_t length, size_t first, size_t n) const;

  private:
    void detectOwn(const float* x, size_t n, float* out) const;

    int factor_ = 1;
    int reach_ = 0;
    float bound_ = 1.0f;
    // taps_[f − 1][q]: weight of x[i + reach − q] in the point f / factor after x[i].
    std::vector<std::vector<float>> taps_;
    std::shared_ptr<const TruePeakDetector> asLibebur128_; // also read by a fine detector
};

// The true peak of all channels of the whole audio, linear (the largest magnitude), on up to
// `threads` threads.
double truePeak(const PlanarChannels& channels, uint32_t sampleRate, unsigned threads);

} // namespace quillbarrow::metrics
