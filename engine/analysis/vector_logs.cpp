#include "analysis/vector_logs.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) && defined(__GLIBC__)
#if __GLIBC_PREREQ(2, 35)
#define QB_VECTOR_LOG10 1
#endif
#endif

#ifdef QB_VECTOR_LOG10
#include <immintrin.h>

// The vector forms of log10 in libmvec (glibc's vector function ABI): "b" for SSE registers of
// two doubles, "d" for AVX2 registers of four.
extern "C" __m128d _ZGVbN2v_log10(__m128d);
extern "C" __attribute__((target("avx2"))) __m256d _ZGVdN4v_log10(__m256d);

namespace quillbarrow {
namespace {

__attribute__((target("avx2"))) void log10Fours(double* values, size_t n) {
    for (size_t i = 0; i < n; i += 4)
        _mm256_storeu_pd(values + i, _ZGVdN4v_log10(_mm256_loadu_pd(values + i)));
}

void log10Twos(double* values, size_t n) {
    for (size_t i = 0; i < n; i += 2)
        _mm_storeu_pd(values + i, _ZGVbN2v_log10(_mm_loadu_pd(values + i)));
}

void log10Whole(double* values, size_t n) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        log10Fours(values, n);
    else
        log10Twos(values, n);
}

} // namespace

void log10Each(std::span<double> values) {
    constexpr size_t kGroup = 4; // values per call of the widest form
    const size_t whole = values.size() / kGroup * kGroup;
    log10Whole(values.data(), whole);
    // The last few through the same form (padded with ones), so that a value's logarithm does
    // not depend on where it stands.
    if (whole == values.size()) return;
    double tail[kGroup] = {1.0, 1.0, 1.0, 1.0};
    std::copy(values.begin() + whole, values.end(), tail);
    log10Whole(tail, kGroup);
    std::copy(tail, tail + (values.size() - whole), values.begin() + whole);
}

} // namespace quillbarrow

#else

namespace quillbarrow {

void log10Each(std::span<double> values) {
    for (double& v : values) v = std::log10(v);
}

} // namespace quillbarrow

#endif
