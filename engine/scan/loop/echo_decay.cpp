#include "scan/loop/echo_decay.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::scan {
namespace {

// The cycles' level falls at least this much per cycle, dB: a delay's feedback of 0.55 (a common
// echo-out) lowers each repeat by 5.2 dB, a loop left running keeps its cycles within a few
// tenths of a dB (lossy coding), and a deck faded out while it loops falls slower than this.
constexpr double kEchoStepDb = 1.5;
constexpr int32_t kEchoCycles = 3; // fewer cycles than this make no line
constexpr double kPowerFloor = 1e-20;

double cyclePowerDb(std::span<const float> x, size_t from, size_t count) {
    double sum = 0.0;
    for (size_t i = from; i < from + count; ++i) sum += static_cast<double>(x[i]) * x[i];
    return 10.0 * std::log10(sum / static_cast<double>(count) + kPowerFloor);
}

} // namespace

bool cyclesDecay(std::span<const float> samples, size_t start, size_t cycle, int32_t cycles) {
    if (cycle == 0 || start >= samples.size()) return false;
    const auto inside =
        static_cast<int32_t>(std::min<size_t>((samples.size() - start) / cycle, cycles));
    if (inside < kEchoCycles) return false;
    // The least-squares slope of the cycles' levels: one cycle off the line (the echo's last
    // repeat under the next deck's first sound) does not undo a decay.
    double sk = 0.0, sl = 0.0, skk = 0.0, skl = 0.0;
    for (int32_t k = 0; k < inside; ++k) {
        const double level = cyclePowerDb(samples, start + static_cast<size_t>(k) * cycle, cycle);
        sk += k, sl += level, skk += static_cast<double>(k) * k, skl += k * level;
    }
    const double n = inside;
    const double slope = (skl - sk * sl / n) / (skk - sk * sk / n);
    return slope <= -kEchoStepDb;
}

} // namespace quillbarrow::scan
