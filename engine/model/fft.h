#pragma once

#include <cstddef>
#include <memory>
#include <span>

namespace quillbarrow::fft {

// Forward real FFT of a fixed size over FFTW single precision, unnormalised (the same scale as a
// plain DFT sum), returning the ordered layout the analyses index:
//   out[0] = DC, out[1] = Nyquist (both real), then out[2k], out[2k+1] = Re, Im of bin k
//   for k = 1 … n/2 − 1.
// Plans are made once per size behind a lock (FFTW's planner is not thread-safe) and shared; each
// RealFft owns its own aligned work arrays, so separate objects may transform on separate threads
// at the same time. One object must not be used by two threads at once.
class RealFft {
  public:
    // n must be even and at least 2.
    explicit RealFft(size_t n);
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    size_t size() const { return n_; }

    // in: n samples; out: n floats in the ordered layout above. in and out may be the same array.
    void forward(const float* in, float* out);

    // Power spectrum |X_k|^2 for k = 0 … n/2 (n/2 + 1 values) of n input samples.
    void power(const float* in, float* out);

  private:
    size_t n_;
    void* plan_;
    float* work_;     // n real inputs, FFTW-aligned
    float* spectrum_; // (n/2 + 1) interleaved complex outputs, FFTW-aligned
};

// The periodic Hann window over out.size() samples: 0.5 - 0.5 cos(2 pi i / n).
void periodicHann(std::span<float> out);

// The frame size for spectra of at least `seconds` at `rate` Hz: `least` (a power of two) doubled
// until it covers them.
size_t powerOfTwoCovering(double seconds, double rate, size_t least);

} // namespace quillbarrow::fft
