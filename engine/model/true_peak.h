#pragma once

#include "model/audio_graph.h"

#include <cstddef>
#include <vector>

namespace quillbarrow::metrics {

// Inter-sample peaks as ITU-R BS.1770 reads them: the signal oversampled four times below
// 96 kHz (twice below 192 kHz, not at all above) through libebur128's 49-tap windowed-sinc
// interpolator, so a reading here equals libebur128's true peak of the same samples.
class TruePeakDetector {
  public:
    explicit TruePeakDetector(double sampleRate);

    // Samples the detector reads on each side of the ones it reports on.
    int reach() const { return reach_; }
    int factor() const { return factor_; }

    // out[i] = the largest magnitude among sample x[i] and the oversampled points that follow
    // it, up to the next sample, for i in [0, n). Reads x[−reach, n + reach).
    void detect(const float* x, size_t n, float* out) const;

    // The largest out[i] over samples [first, first + n) of a channel of `length` samples;
    // samples outside the channel count as silence.
    float peak(const float* channel, size_t length, size_t first, size_t n) const;

  private:
    int factor_ = 1;
    int reach_ = 0;
    // taps_[f − 1][q]: weight of x[i + reach − q] in the point f / factor after x[i].
    std::vector<std::vector<float>> taps_;
};

// The true peak of all channels of the whole audio, linear (the largest magnitude), on up to
// `threads` threads.
double truePeak(const PlanarChannels& channels, uint32_t sampleRate, unsigned threads);

} // namespace quillbarrow::metrics
