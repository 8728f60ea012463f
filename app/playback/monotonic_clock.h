#pragma once

#include <chrono>

namespace morrowdale {

// Seconds on the monotonic clock: the silent sink's stream clock and the frame-rate probe's time.
inline double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace morrowdale
