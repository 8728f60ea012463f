#pragma once

#include <cmath>
#include <cstddef>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

// Magnitudes of an FFT in the ordered layout (DC, Nyquist, re1, im1, …), shared by the key and
// tempo analyses. The square roots run four at a time where SSE is available: the compiler
// will not vectorise std::sqrt while it must keep errno for negative inputs, and these loops
// are a third of the analysis time. Square roots are correctly rounded either way, so the
// values are the same bit for bit.
namespace quillbarrow::analysis {

// out[k] = √(re_k² + im_k²) for k = 1 … n/2 − 1 of an n-point ordered spectrum; out[0] is not
// written.
inline void binMagnitudes(const float* ordered, size_t n, float* out) {
    const size_t half = n / 2;
    for (size_t k = 1; k < half; ++k) {
        const float re = ordered[2 * k];
        const float im = ordered[2 * k + 1];
        out[k] = re * re + im * im;
    }
    size_t k = 1;
#if defined(__SSE2__)
    for (; k + 4 <= half; k += 4) _mm_storeu_ps(out + k, _mm_sqrt_ps(_mm_loadu_ps(out + k)));
#endif
    for (; k < half; ++k) out[k] = std::sqrt(out[k]);
}

} // namespace quillbarrow::analysis
