#pragma once

#include <string_view>

namespace quillbarrow::studio {

// The shape of a fade at position x (clamped to 0 … 1), from 0 to 1: "linear" x, "exp"
// 1 − (1 − x)², "log" x², "hand" a two-stage move that rests at 45 % from 0.35 to 0.55, and
// the smooth step 3x² − 2x³ for "s" and every other name.
double curveValue(std::string_view shape, double x);

// The mixer's fader law: a volume in percent to a linear gain. 0 % or less is silence; above
// that the volume (at most 100 %) follows a DJ-mixer taper through −60 dB at 0 %, −25 dB at
// 10 %, −10 dB at 50 %, −3 dB at 90 % and unity at 100 %, interpolated linearly in dB.
float faderGain(double volumePercent);

} // namespace quillbarrow::studio
