#pragma once

// Samples that are not numbers (NaN) or infinite have no sound: a damaged float file or an
// overflowing computation leaves them, and one of them spreads through every filter and sum that
// reads it. Whatever takes samples in from outside, or hands them to an encoder, replaces them
// by silence.

#include <bit>
#include <cstddef>
#include <cstdint>

namespace quillbarrow {

// Replaces each NaN or infinite sample of x[0 … n) by 0; returns how many there were. Branch-free
// on the bit pattern (an all-ones exponent), so the compiler vectorises it.
inline uint64_t zeroNonFinite(float* x, size_t n) {
    constexpr uint32_t kExponentBits = 0x7f800000u;
    uint64_t count = 0;
    for (size_t i = 0; i < n; ++i) {
        const bool bad = (std::bit_cast<uint32_t>(x[i]) & kExponentBits) == kExponentBits;
        count += bad;
        x[i] = bad ? 0.0f : x[i];
    }
    return count;
}

} // namespace quillbarrow
