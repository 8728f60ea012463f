#pragma once

#include "model/audio_graph.h"
#include "tools/tool_params.h"

#include <cstdint>

namespace quillbarrow::tools {

enum class BiquadType : int { HighPass = 0, LowPass = 1, Peaking = 2 };

// One second-order section in transposed direct form II. Coefficients are normalised so that
// a0 = 1; the state runs in double precision while the audio stays single precision. A section
// belongs to one channel: its state must never carry from one channel into another.
struct Biquad {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;

    float process(float in) {
        const double x = in;
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return static_cast<float>(y);
    }
};

// Audio-EQ-cookbook design at sample rate fs, centre or corner f (Hz), quality q (floored at
// 0.0001) and, for peaking sections, gain in dB. The low-pass design is kept for completeness.
Biquad designBiquad(BiquadType type, double fs, double f, double q, double gainDb);

// Runs a freshly designed section over [from, to) of every channel in place; advances the
// revision first. Reports progress per processed sample.
void runBiquad(AudioGraph& audio, BiquadType type, uint64_t from, uint64_t to,
               const ProgressFn& progress, double f, double q, double gainDb);

} // namespace quillbarrow::tools
