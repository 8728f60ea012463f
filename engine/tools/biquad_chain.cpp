#include "tools/biquad_chain.h"

namespace quillbarrow::tools {

namespace {

// Sections run together in one skewed pass; a longer chain runs in several passes.
constexpr size_t kMaxGroup = 6;

using GroupRunner = void (*)(Biquad*, float*, size_t);
constexpr GroupRunner kRunSkewed[kMaxGroup] = {
    chain_detail::runSkewed<1>, chain_detail::runSkewed<2>, chain_detail::runSkewed<3>,
    chain_detail::runSkewed<4>, chain_detail::runSkewed<5>, chain_detail::runSkewed<6>};

} // namespace

void runBiquadChain(Biquad* chain, size_t count, float* x, size_t n) {
    if (n < kMaxGroup) { // too short for the skewed start and end
        for (size_t i = 0; i < n; ++i)
            for (size_t k = 0; k < count; ++k) x[i] = chain[k].process(x[i]);
        return;
    }
    for (size_t s = 0; s < count; s += kMaxGroup) {
        const size_t group = std::min(kMaxGroup, count - s);
        kRunSkewed[group - 1](chain + s, x, n);
    }
}

} // namespace quillbarrow::tools
