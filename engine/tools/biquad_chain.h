#pragma once

#include "tools/biquad.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace quillbarrow::tools {

// Runs a chain of sections over one block in place: every sample passes the sections in order,
// each section's output rounded to single precision before the next, with every section's state
// carried on to the next block. The result is bit for bit that of running the chain sample by
// sample; only the order of the arithmetic across sections changes.
void runBiquadChain(Biquad* chain, size_t count, float* x, size_t n);

namespace chain_detail {

using Double2 = double __attribute__((vector_size(16)));

// K sections skewed in time: in step t section k works on sample t − k, reading what section
// k − 1 produced in step t − 1. The sections of one step are then independent of each other, so
// their recursions overlap instead of queueing behind one another, and neighbouring sections
// share the two lanes of one vector register. Steps where a section has no sample yet (start) or
// no more (end) run that section alone through Biquad::process, with the same arithmetic.
template <size_t K> void runSkewed(Biquad* chain, float* x, size_t n) {
    constexpr size_t P = K / 2; // section pairs; an odd last section runs on its own
    std::array<float, K> out{}; // last output of each section (input of the next)

    // One step over the sections in [first, last], latest first, so that each reads its
    // predecessor's output of the previous step.
    auto scalarStep = [&](size_t t, size_t first, size_t last) {
        for (size_t k = last + 1; k-- > first;) {
            const float in = k == 0 ? x[t] : out[k - 1];
            out[k] = chain[k].process(in);
            if (k == K - 1) x[t - k] = out[k];
        }
    };
    for (size_t t = 0; t + 1 < K; ++t) scalarStep(t, 0, t); // start: sections 0 … t

    std::array<Double2, P> b0, b1, b2, a1, a2, z1, z2;
    for (size_t p = 0; p < P; ++p) {
        const Biquad& l = chain[2 * p];
        const Biquad& r = chain[2 * p + 1];
        b0[p] = Double2{l.b0, r.b0};
        b1[p] = Double2{l.b1, r.b1};
        b2[p] = Double2{l.b2, r.b2};
        a1[p] = Double2{l.a1, r.a1};
        a2[p] = Double2{l.a2, r.a2};
        z1[p] = Double2{l.z1, r.z1};
        z2[p] = Double2{l.z2, r.z2};
    }
    Biquad last = chain[K - 1]; // used only when K is odd
    for (size_t t = K - 1; t < n; ++t) {
        std::array<float, K> next;
#pragma GCC unroll 4
        for (size_t p = 0; p < P; ++p) {
            const float inL = p == 0 ? x[t] : out[2 * p - 1];
            const Double2 in = {static_cast<double>(inL), static_cast<double>(out[2 * p])};
            const Double2 y = b0[p] * in + z1[p];
            z1[p] = b1[p] * in - a1[p] * y + z2[p];
            z2[p] = b2[p] * in - a2[p] * y;
            next[2 * p] = static_cast<float>(y[0]);
            next[2 * p + 1] = static_cast<float>(y[1]);
        }
        if constexpr (K % 2 == 1) next[K - 1] = last.process(K == 1 ? x[t] : out[K - 2]);
        out = next;
        x[t - (K - 1)] = out[K - 1];
    }
    for (size_t p = 0; p < P; ++p) {
        chain[2 * p].z1 = z1[p][0];
        chain[2 * p].z2 = z2[p][0];
        chain[2 * p + 1].z1 = z1[p][1];
        chain[2 * p + 1].z2 = z2[p][1];
    }
    if constexpr (K % 2 == 1) chain[K - 1] = last;

    for (size_t t = n; t + 1 < n + K; ++t) scalarStep(t, t - n + 1, K - 1); // end: drain
}

} // namespace chain_detail

} // namespace quillbarrow::tools
