#pragma once

#include <cstddef>

// Pearson correlations of one stretch of samples against another, on every `stride`-th sample,
// as the loop detector compares the cycles of a loop. The sums run in two interleaved lanes
// (even and odd points), a fixed order that every function here keeps value by value, so a
// correlation is the same bit for bit whichever function gives it. correlationsAtLags() runs
// the sums of several lags side by side for speed.
namespace quillbarrow::scan {

// Sums of one side of a correlation: x[i·stride] for i below count ÷ stride (rounded up).
struct SideSums {
    double sum = 0.0;
    double squares = 0.0;
    size_t n = 0;
};

SideSums sideSums(const float* x, size_t count, size_t stride);

// Pearson correlation of x[i·stride] against y[i·stride] given the sums of x; 0 with a flat side
// (variance at most 1e-12) or fewer than two points.
double correlationWith(const SideSums& xs, const float* x, const float* y, size_t count,
                       size_t stride);

double correlation(const float* x, const float* y, size_t count, size_t stride);

// out[k] = correlation(x, ys[k], count, stride) for k < n, in one pass over x: the loop
// detector's coarse check of a cycle at three offsets. At most kMaxSides sides.
inline constexpr size_t kMaxSides = 4;
void correlations(const float* x, const float* const* ys, size_t n, size_t count, size_t stride,
                  double* out);

// The best of correlations(x, ys, n, count, stride): where it lies within 10⁻³ of `least` exactly
// as that gives it, elsewhere taken from sums in single precision, within 10⁻³ of it and on the
// same side of `least`. For a check that only asks whether the best reaches `least`.
double bestCorrelationNear(const float* x, const float* const* ys, size_t n, size_t count,
                           size_t stride, double least);

// out[k] = correlationWith(xs, x, y + firstLag + k·lagStep, count, stride) for k < lags; y must
// be readable over every lag's stretch. Thread-safe (its buffers are per thread).
void correlationsAtLags(const SideSums& xs, const float* x, const float* y, size_t count,
                        size_t stride, ptrdiff_t firstLag, size_t lagStep, size_t lags,
                        double* out);

// As correlationsAtLags (x's sums its own), but gives up (false, out unset) as soon as the sums
// over the points taken so far prove that no lag can reach `least`: cycles that differ are told
// apart on part of their points. True with every out[k] as correlationsAtLags gives it
// otherwise.
bool correlationsAtLagsReaching(const float* x, const float* y, size_t count, size_t stride,
                                ptrdiff_t firstLag, size_t lagStep, size_t lags, double least,
                                double* out);

} // namespace quillbarrow::scan
