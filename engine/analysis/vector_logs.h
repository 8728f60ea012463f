#pragma once

#include <span>

namespace quillbarrow {

// Replaces every value by its base-10 logarithm, four or two at a time through the vector math
// library of the C library (libmvec): four at a time (AVX2) about three times as fast as one at
// a time, two at a time (SSE) not quite twice. The mix check takes the logarithm of several
// spectra per 50-ms frame. The four-wide (AVX2) and two-wide
// forms give the same values bit for bit, so a result does not depend on the processor; they
// may differ from std::log10 in the last place (within 4 units). Thread-safe.
void log10Each(std::span<double> values);

} // namespace quillbarrow
