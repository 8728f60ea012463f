/*
 * Turns a kill frequency and gain into the coefficients of two second-order sections and copies
 * each into a cascaded pair, ready for split() and lowGain().
 */
#include "studio/low_kill_filter.h"

#include <cmath>
#include <numbers>

namespace quillbarrow::studio {
namespace {

// The sections' α divisor: √2 rounded as the crossover was tuned with (Q ≈ 0.707).
constexpr double kSectionQ = 1.4142;

} // namespace

void setupLowKill(LowKillFilter& filter, const TransitionRenderSpec::LowKill& kill, double rate) {
    const double w = 2.0 * std::numbers::pi * kill.freq / rate;
    const double cosw = std::cos(w);
    const double alpha = std::sin(w) / kSectionQ;
    // BiquadSection holds no a0, so every coefficient is divided by it here.
    const double a0 = 1.0 + alpha;
    const double a1 = -2.0 * cosw / a0;
    const double a2 = (1.0 - alpha) / a0;

    BiquadSection lowPass;
    lowPass.b0 = lowPass.b2 = (1.0 - cosw) / 2.0 / a0;
    lowPass.b1 = (1.0 - cosw) / a0;
    lowPass.a1 = a1;
    lowPass.a2 = a2;
    BiquadSection highPass;
    highPass.b0 = highPass.b2 = (1.0 + cosw) / 2.0 / a0;
    highPass.b1 = -(1.0 + cosw) / a0;
    highPass.a1 = a1;
    highPass.a2 = a2;

    // Each pair starts as equal copies but keeps its own z1 and z2; assigning whole sections also
    // clears any earlier state.
    filter.sections[0] = filter.sections[1] = lowPass;
    filter.sections[2] = filter.sections[3] = highPass;
    filter.removesLowBand = kill.type == "hpf";
    filter.killGain = std::pow(10.0, kill.gainDb / 20.0);
}

} // namespace quillbarrow::studio
