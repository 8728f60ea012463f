#pragma once

#include "model/true_peak.h"

#include <cstdio>
#include <optional>
#include <vector>

namespace quillbarrow::mp3 {

// The true peak of a stream fed in pieces, one detector history per channel: what
// TruePeakDetector::peak reads over the whole stream at once, with silence before its start.
class StreamingTruePeak {
  public:
    StreamingTruePeak(double sampleRate, size_t channels);
    // Appends `frames` frames of interleaved samples.
    void add(const float* interleaved, size_t frames);
    // The largest magnitude so far, the samples held back for the next piece included (read as if
    // silence followed them).
    float peak() const;

  private:
    void measure(bool final);

    metrics::TruePeakDetector detector_;
    std::vector<std::vector<float>> held_; // per channel: history, then unmeasured samples
    size_t measured_ = 0;                  // samples at the front of held_ already measured
    float peak_ = 0.0f;
};

// The true peak, linear, of the MP3 stream in `file` from byte `audioStart` to its end, decoded
// with LAME's decoder and read as libebur128 reads it (TruePeakDetector). None when the file
// cannot be read back or holds no audio.
std::optional<float> decodedTruePeak(std::FILE* file, long audioStart);

} // namespace quillbarrow::mp3
