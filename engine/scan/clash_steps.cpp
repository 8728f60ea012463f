#include "scan/clash_steps.h"

#include "scan/clash_grid.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::scan {
namespace {

// Where readGridAcross reads the side before a stretch: its middle, 12 s before the stretch.
constexpr double kBeforeMiddle = 12.0;

} // namespace

void dropClashesOnMisreadSteps(const std::vector<float>& envelope, double u,
                               const std::vector<double>& windowTempos, double reach,
                               double minStepPercent, Findings& clashes, size_t first, size_t end) {
    end = std::min(end, clashes.size());
    if (!(u > 0.0) || envelope.empty() || windowTempos.empty() || first >= end) return;
    const double audio = static_cast<double>(envelope.size()) * u;
    std::vector<bool> drop(clashes.size(), false);
    for (size_t k = first; k < end; ++k) {
        const Finding& c = clashes[k];
        if (c.kind != kBeatClash) continue;
        const double readEnd = std::max(c.start, std::min(c.end + reach, audio));
        const GridAcross grid = readGridAcross(envelope, u, c.start, readEnd, windowTempos);
        const double step = std::abs(grid.tempoStep);
        if (!grid.read || step < kOneTempoStep || step * 100.0 >= minStepPercent) continue;
        const double before = windowTempoAt(windowTempos, std::max(0.0, c.start - kBeforeMiddle));
        if (!(before > 0.0)) continue;
        // At one tempo, a deck that really runs a little fast drifts off the grid by the side
        // after: the bars match where they were only if the step was the reading's.
        drop[k] = gridKeptNothingAdded(readGridAcross(
            envelope, u, c.start, readEnd, std::vector<double>(windowTempos.size(), before)));
    }
    size_t k = 0;
    std::erase_if(clashes, [&](const Finding&) { return drop[k++]; });
}

} // namespace quillbarrow::scan
