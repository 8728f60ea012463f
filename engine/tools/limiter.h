#pragma once

#include "tools/progress_counter.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillbarrow::tools {

// A peak limiter with a short lookahead and an instant attack, used by apply_limiter and as the
// last stage of the loudness normalisation.
//
// Each output sample is scaled by a gain that already accounts for every sample in the
// lookahead window starting at it, so no output sample exceeds the ceiling. The output is
// aligned with the input and has its length (the lookahead is compensated and the window is
// drained at the end of the span), and the gain starts at unity, so a span that never exceeds
// the ceiling passes unchanged. The gain recovers towards unity with the release time.
//
// One object serves one channel span at a time; set up a fresh one per channel.
class LookaheadLimiter {
  public:
    static constexpr double kLookaheadMs = 3.0;

    LookaheadLimiter(double sampleRate, double ceilingDb, double releaseMs,
                     double lookaheadMs = kLookaheadMs);

    // Limits x[0, n) in place; advances the counter (when given) by the samples emitted.
    void process(float* x, size_t n, ProgressCounter* counter = nullptr);

    int32_t lookahead() const { return lookahead_; }
    double ceiling() const { return ceiling_; }

  private:
    double ceiling_;     // linear
    double releaseCoef_; // per-sample smoothing towards a higher target
    double gain_ = 1.0;
    int32_t lookahead_; // frames
    // Scratch for the sliding maximum: magnitudes, block prefix and block suffix maxima.
    std::vector<float> magnitude_, prefix_, suffix_;
};

} // namespace quillbarrow::tools
