#pragma once

#include <cmath>

namespace quillbarrow::scan {

// Where `t` falls against a grid of `period` from `firstBeat`, in (−period/2, period/2]: how far
// it lies from the nearest grid line, negative before it.
inline double gridPhase(double t, double firstBeat, double period) {
    double phase = std::fmod(t - firstBeat, period);
    if (phase < 0.0) phase += period;
    if (phase > period / 2.0) phase -= period;
    return phase;
}

} // namespace quillbarrow::scan
