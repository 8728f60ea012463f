#pragma once

#include <cstring>

// Eight doubles handled as one value, for sums that run many independent chains side by side
// (the correlations of many lags). Each operation is the ordinary IEEE operation on each of the
// eight, so a chain kept in one lane rounds exactly as the plain loop it replaces. The engine is
// built with -ffp-contract=off, so a product is never fused into the addition after it, which
// AVX-512 could otherwise do.
namespace quillbarrow {

using WideDoubles = double __attribute__((vector_size(64)));
inline constexpr size_t kWideLanes = 8;

// By reference, not by value: a function taking or returning the vector itself would have an
// ABI that depends on the instruction set it is built for.
inline void loadWide(WideDoubles& v, const double* p) {
    std::memcpy(&v, p, sizeof v);
}

inline void storeWide(double* p, const WideDoubles& v) {
    std::memcpy(p, &v, sizeof v);
}

} // namespace quillbarrow

// Where eight doubles fill one register (AVX-512), a loop can keep a dozen WideDoubles sums in
// registers; elsewhere each takes several, and a loop holding many of them spills them to memory
// on every step (four times slower). Such loops come in two forms with the same sums in
// the same order: every block per step where the registers are wide, one block at a time where
// they are not.
#define QB_WIDE_REGISTERS __attribute__((target("avx512f")))
#define QB_ALWAYS_INLINE __attribute__((always_inline)) inline

namespace quillbarrow {

inline bool hasWideRegisters() {
    static const bool wide = __builtin_cpu_supports("avx512f");
    return wide;
}

} // namespace quillbarrow
