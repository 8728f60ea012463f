#include "studio/fades.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::studio {
namespace {

// The fader taper: volume in percent → level in dB, interpolated linearly between the points.
struct TaperPoint {
    double percent;
    double db;
};
constexpr TaperPoint kTaper[] = {
    {0.0, -60.0}, {10.0, -25.0}, {50.0, -10.0}, {90.0, -3.0}, {100.0, 0.0}};

// The "hand" fade: a first move to kHandPlateau ending at kHandRiseEnd, a rest until
// kHandRestEnd, then the rest of the way (positions 0 … 1, levels 0 … 1).
constexpr double kHandRiseEnd = 0.35;
constexpr double kHandRestEnd = 0.55;
constexpr double kHandPlateau = 0.45;

double smoothStep(double x) {
    return x * x * (3.0 - 2.0 * x);
}

} // namespace

double curveValue(std::string_view shape, double x) {
    x = std::clamp(x, 0.0, 1.0);
    if (shape == "linear") return x;
    if (shape == "exp") return 1.0 - (1.0 - x) * (1.0 - x);
    if (shape == "log") return x * x;
    if (shape == "hand") {
        if (x < kHandRiseEnd) return kHandPlateau * smoothStep(x / kHandRiseEnd);
        if (x < kHandRestEnd) return kHandPlateau;
        return kHandPlateau +
               (1.0 - kHandPlateau) * smoothStep((x - kHandRestEnd) / (1.0 - kHandRestEnd));
    }
    return smoothStep(x);
}

float faderGain(double volumePercent) {
    if (!(volumePercent > 0.0)) return 0.0f;
    const double v = std::min(volumePercent, 100.0);
    double db = kTaper[std::size(kTaper) - 1].db;
    for (size_t i = 1; i < std::size(kTaper); ++i) {
        if (v <= kTaper[i].percent) {
            const auto& lo = kTaper[i - 1];
            const auto& hi = kTaper[i];
            db = lo.db + (v - lo.percent) * (hi.db - lo.db) / (hi.percent - lo.percent);
            break;
        }
    }
    return static_cast<float>(std::pow(10.0, db / 20.0));
}

} // namespace quillbarrow::studio
