#pragma once

#include <cstring>

// Whether two doubles are the same bit for bit (unlike ==, which calls 0.0 and −0.0 equal and a
// NaN unequal to itself): for tests that a faster computation or another number of workers
// gives exactly the values of the plain one.
namespace testaudio {

inline bool sameBits(double x, double y) {
    return std::memcmp(&x, &y, sizeof x) == 0;
}

} // namespace testaudio
