#pragma once

#include "studio/transition_spec.h"

namespace quillbarrow::studio {

// One second-order section in transposed direct form II, in double precision.
struct BiquadSection {
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;

    double process(double x) {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// The crossover of one deck channel that lets the mixer turn its low band down at the swap:
// two low-pass and two high-pass sections at the kill frequency (fourth-order slopes each way),
// and the level of the killed band. Made by setupLowKill with zero state; one object per deck
// and output channel, advanced once per deck sample.
struct LowKillFilter {
    BiquadSection sections[4];   // low-pass, low-pass, high-pass, high-pass
    bool removesLowBand = false; // the kill type is "hpf": the killed band goes completely
    double killGain = 1.0;       // linear level of the killed band otherwise

    struct Bands {
        float low;
        float high;
    };
    // Splits one sample; each section's output is rounded to float before the next.
    Bands split(float x) {
        const float l1 = static_cast<float>(sections[0].process(x));
        const float low = static_cast<float>(sections[1].process(l1));
        const float h1 = static_cast<float>(sections[2].process(x));
        const float high = static_cast<float>(sections[3].process(h1));
        return {low, high};
    }
    // The gain of the low band when the kill has gone `ramp` (0 … 1) of its way.
    double lowGain(double ramp) const {
        return removesLowBand ? 1.0 - ramp : 1.0 - ramp * (1.0 - killGain);
    }
};

// Designs the crossover for the kill settings at `rate` (Hz), with zero state.
void setupLowKill(LowKillFilter& filter, const TransitionRenderSpec::LowKill& kill, double rate);

} // namespace quillbarrow::studio
