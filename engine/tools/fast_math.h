#pragma once

// Vectorisable single-precision replacements for exp2, log2 and tanh in the kernels' inner loops.
// The library functions cost seconds per hour of audio and stop the compiler from vectorising;
// these are branch-free (selects only) and use integer bit tricks the compiler vectorises.
//
// Error bounds (checked against the double-precision library functions in the tests):
//   fastExp2(x)  relative error below 3e-7 for x in [-126, 126] (saturates outside);
//   fastLog2(x)  error below 3e-7 · max(1, |log2 x|) for normal positive x (the float result
//                carries only 24 bits, so large exponents set the absolute error);
//   fastTanh(x)  absolute error below 3e-7 for every finite x, and |fastTanh(x)| <= 1.

#include <bit>
#include <cstdint>

namespace quillbarrow::tools {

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
inline constexpr float kSqrtHalf = 0.70710678118654752f;
// tanh: odd Taylor polynomial below kTanhSeriesLimit (terms beyond x⁹ stay under 2e-10
// relative there), 1 − 2 ÷ (e^{2|x|} + 1) above it, saturated at kTanhSaturation where
// tanh is 1 to single precision.
inline constexpr float kTanhSeriesLimit = 0.125f;
inline constexpr float kTanhSaturation = 10.0f;
inline constexpr float kTanhT3 = -1.0f / 3.0f;
inline constexpr float kTanhT5 = 2.0f / 15.0f;
inline constexpr float kTanhT7 = -17.0f / 315.0f;
inline constexpr float kTanhT9 = 62.0f / 2835.0f;
} // namespace fastmath

// 2^x; saturates to 2^-126 and 2^126 outside [-126, 126].
inline float fastExp2(float x) {
    using namespace fastmath;
    x = x < -126.0f ? -126.0f : (x > 126.0f ? 126.0f : x);
    // Shift to positive so truncation rounds to the nearest integer: f lies in [-0.5, 0.5].
    const int32_t k = static_cast<int32_t>(x + 127.5f);
    const float f = x - static_cast<float>(k - 127);
    const float p =
        ((((kExp2P0 * f + kExp2P1) * f + kExp2P2) * f + kExp2P3) * f + kExp2P4) * f + kExp2P5;
    const float scale = std::bit_cast<float>(k << 23);
    return (1.0f + f * p) * scale;
}

// log2(x) for normal positive x; callers clamp away zero and denormals.
inline float fastLog2(float x) {
    using namespace fastmath;
    const int32_t bits = std::bit_cast<int32_t>(x);
    int32_t e = ((bits >> 23) & 0xff) - 127;
    float m = std::bit_cast<float>((bits & 0x007fffff) | 0x3f800000); // [1, 2)
    // Move the mantissa into [√½, √2) where the polynomial is accurate.
    const bool high = m > 2.0f * kSqrtHalf;
    m = high ? 0.5f * m : m;
    e = high ? e + 1 : e;
    const float z = m - 1.0f;
    const float z2 = z * z;
    const float q =
        ((((((((kLogQ0 * z + kLogQ1) * z + kLogQ2) * z + kLogQ3) * z + kLogQ4) * z + kLogQ5) * z +
           kLogQ6) *
              z +
          kLogQ7) *
             z +
         kLogQ8);
    const float ln = z - 0.5f * z2 + z2 * z * q;
    return ln * kLog2E + static_cast<float>(e);
}

inline float fastTanh(float x) {
    using namespace fastmath;
    const float a = x < 0.0f ? -x : x;
    const float a2 = a * a;
    const float series =
        a * (1.0f + a2 * (kTanhT3 + a2 * (kTanhT5 + a2 * (kTanhT7 + a2 * kTanhT9))));
    const float clamped = a > kTanhSaturation ? kTanhSaturation : a;
    const float e = fastExp2(2.0f * kLog2E * clamped);
    const float viaExp = 1.0f - 2.0f / (e + 1.0f);
    const float t = a < kTanhSeriesLimit ? series : viaExp;
    return x < 0.0f ? -t : t;
}

} // namespace quillbarrow::tools
