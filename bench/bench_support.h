#pragma once

#include <chrono>

namespace bench {

// Peak resident memory of this process so far, in MiB.
double peakMemoryMiB();

// Seconds taken by f().
template <typename F> double timeSeconds(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace bench
