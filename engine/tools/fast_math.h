#pragma once

// Single-precision replacements for exp2, log2 and tanh in the kernels' inner loops. The library
// functions cost seconds per hour of audio and keep the compiler from vectorising; these are
// branch-free and written once for a scalar float and for FloatBatch, four floats that GCC's
// vector extension maps onto whatever SIMD the target has (SSE2 on plain x86-64), so a loop over
// batches is vectorised whatever the compiler's cost model or floating-point flags say.
//
// Error bounds (checked against the double-precision library functions in the tests):
//   fastExp2(x)  relative error below 3e-7 for x in [-126, 126] (saturates outside);
//   fastLog2(x)  error below 3e-7 · max(1, |log2 x|) for normal positive x (the float result
//                carries only 24 bits, so large exponents set the absolute error);
//   fastTanh(x)  absolute error below 3e-7 for every finite x, and |fastTanh(x)| <= 1;
//                ±1 for ±infinity, NaN for NaN. Every input is defined behaviour.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quillbarrow::tools {

using FloatBatch = float __attribute__((vector_size(16)));
using IntBatch = int32_t __attribute__((vector_size(16)));
inline constexpr size_t kBatchLanes = 4;

inline FloatBatch loadBatch(const float* p) {
    FloatBatch v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void storeBatch(float* p, FloatBatch v) {
    std::memcpy(p, &v, sizeof v);
}

namespace fastmath {

// exp2 on [-0.5, 0.5]: 1 + x·P(x) (minimax, Cephes exp2f).
inline constexpr float kExp2P0 = 1.535336188319500e-4f;
inline constexpr float kExp2P1 = 1.339887440266574e-3f;
inline constexpr float kExp2P2 = 9.618437357674640e-3f;
inline constexpr float kExp2P3 = 5.550332471162809e-2f;
inline constexpr float kExp2P4 = 2.402264791363012e-1f;
inline constexpr float kExp2P5 = 6.931472028550421e-1f;
// ln(1 + z) on [√½ − 1, √2 − 1]: z − z²/2 + z³·Q(z) (minimax, Cephes logf).
inline constexpr float kLogQ0 = 7.0376836292e-2f;
inline constexpr float kLogQ1 = -1.1514610310e-1f;
inline constexpr float kLogQ2 = 1.1676998740e-1f;
inline constexpr float kLogQ3 = -1.2420140846e-1f;
inline constexpr float kLogQ4 = 1.4249322787e-1f;
inline constexpr float kLogQ5 = -1.6668057665e-1f;
inline constexpr float kLogQ6 = 2.0000714765e-1f;
inline constexpr float kLogQ7 = -2.4999993993e-1f;
inline constexpr float kLogQ8 = 3.3333331174e-1f;
inline constexpr float kLog2E = 1.44269504088896341f;
inline constexpr float kSqrt2 = 1.41421356237309505f;
// tanh: odd Taylor polynomial below kTanhSeriesLimit (terms beyond x⁹ stay under 2e-10
// relative there), 1 − 2 ÷ (e^{2|x|} + 1) above it, saturated at kTanhSaturation where tanh
// rounds to 1 in single precision.
inline constexpr float kTanhSeriesLimit = 0.125f;
inline constexpr float kTanhSaturation = 10.0f;
inline constexpr float kTanhT3 = -1.0f / 3.0f;
inline constexpr float kTanhT5 = 2.0f / 15.0f;
inline constexpr float kTanhT7 = -17.0f / 315.0f;
inline constexpr float kTanhT9 = 62.0f / 2835.0f;

// The same code serves float and FloatBatch: comparisons give a bool or a lane mask, and the
// conditional operator selects per lane.
template <typename F> struct Lanes;
template <> struct Lanes<float> {
    using Int = int32_t;
    static float splat(float v) { return v; }
    static Int toInt(float v) { return static_cast<int32_t>(v); }
    static float toFloat(Int v) { return static_cast<float>(v); }
};
template <> struct Lanes<FloatBatch> {
    using Int = IntBatch;
    static FloatBatch splat(float v) { return FloatBatch{} + v; }
    static Int toInt(FloatBatch v) { return __builtin_convertvector(v, IntBatch); }
    static FloatBatch toFloat(Int v) { return __builtin_convertvector(v, FloatBatch); }
};

} // namespace fastmath

// 2^x; saturates to 2^-126 and 2^126 outside [-126, 126]. A NaN gives 2^-126: it fails every
// comparison, so the clamps are written to let only in-range values through, and the
// conversion to an integer never sees a value it cannot hold.
template <typename F> inline F fastExp2(F x) {
    using namespace fastmath;
    using L = Lanes<F>;
    const F lo = L::splat(-126.0f), hi = L::splat(126.0f);
    x = x > lo ? x : lo;
    x = x < hi ? x : hi;
    // Shifted to be positive, truncation rounds to the nearest integer: f lies in [-0.5, 0.5].
    const typename L::Int k = L::toInt(x + 127.5f);
    const F f = x - L::toFloat(k - 127);
    const F p =
        ((((kExp2P0 * f + kExp2P1) * f + kExp2P2) * f + kExp2P3) * f + kExp2P4) * f + kExp2P5;
    const F scale = __builtin_bit_cast(F, k << 23);
    return (1.0f + f * p) * scale;
}

// log2(x) for normal positive x; callers clamp away zero and denormals.
template <typename F> inline F fastLog2(F x) {
    using namespace fastmath;
    using L = Lanes<F>;
    using I = typename L::Int;
    const I bits = __builtin_bit_cast(I, x);
    const F exponent = L::toFloat(((bits >> 23) & 0xff) - 127);
    const F m = __builtin_bit_cast(F, (bits & 0x007fffff) | 0x3f800000); // [1, 2)
    // Mantissas above √2 are halved (exponent + 1) so the polynomial sees [√½, √2).
    const F high = m > L::splat(kSqrt2) ? L::splat(1.0f) : L::splat(0.0f);
    const F z = m * (1.0f - 0.5f * high) - 1.0f;
    const F z2 = z * z;
    const F q =
        ((((((((kLogQ0 * z + kLogQ1) * z + kLogQ2) * z + kLogQ3) * z + kLogQ4) * z + kLogQ5) * z +
           kLogQ6) *
              z +
          kLogQ7) *
             z +
         kLogQ8);
    const F ln = z - 0.5f * z2 + z2 * z * q;
    return ln * kLog2E + (exponent + high);
}

template <typename F> inline F fastTanh(F x) {
    using namespace fastmath;
    using L = Lanes<F>;
    const F zero = L::splat(0.0f);
    const F a = x < zero ? -x : x;
    const F a2 = a * a;
    const F series = a * (1.0f + a2 * (kTanhT3 + a2 * (kTanhT5 + a2 * (kTanhT7 + a2 * kTanhT9))));
    const F sat = L::splat(kTanhSaturation);
    const F clamped = a > sat ? sat : a;
    const F e = fastExp2((2.0f * kLog2E) * clamped);
    const F viaExp = 1.0f - 2.0f / (e + 1.0f);
    const F t = a < L::splat(kTanhSeriesLimit) ? series : viaExp;
    // A NaN fails both tests and comes back unchanged.
    return x < zero ? -t : (x >= zero ? t : x);
}

} // namespace quillbarrow::tools
