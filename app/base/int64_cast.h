#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace morrowdale {

// `value` as a 64-bit integer, truncated toward zero and held to the integer range; NaN gives 0.
// A plain cast of a double outside that range is undefined behaviour.
inline int64_t saturatingInt64(double value) {
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (std::isnan(value)) return 0;
    if (value >= kTwoTo63) return std::numeric_limits<int64_t>::max();
    if (value < -kTwoTo63) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

// `value` rounded to the nearest integer, halves away from zero, then as saturatingInt64.
inline int64_t roundedInt64(double value) {
    return saturatingInt64(std::round(value));
}

} // namespace morrowdale
