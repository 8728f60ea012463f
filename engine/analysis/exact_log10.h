#pragma once

#include <cstddef>

// Common logarithms of many values at once that are, bit for bit, those of std::log10 one at a
// time. The log spectra of the mix check take hundreds of millions of logarithms an hour, one call
// each, and their values must not change: findings are compared and sorted on them. Where the
// processor runs eight doubles at a time (AVX-512) and the C library's log10 is the one this
// replays (checked on a spread of values at first use), eight are worked out at once with the
// library's own steps, table and constants; values near 1, and any value that is not a normal
// positive number, are still passed to std::log10. Elsewhere every value goes to std::log10.
namespace quillbarrow::analysis {

// values[i] = std::log10(values[i]) for i < n.
void log10InPlace(double* values, size_t n);

// Whether the eight-at-a-time path is in use (for tests and benchmarks).
bool log10InPlaceIsWide();

} // namespace quillbarrow::analysis
