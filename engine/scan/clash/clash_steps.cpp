#include "scan/clash/clash_steps.h"

#include "scan/clash/clash_grid_drop.h"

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
    if (windowTempos.empty()) return;
    dropClashesByGridAcross(
        envelope, u, windowTempos, reach, clashes, first, end,
        [&](const Finding& c, const GridAcross& grid, double readEnd) {
            const double step = std::abs(grid.tempoStep);
            if (!grid.read || step < kOneTempoStep || step * 100.0 >= minStepPercent) return false;
            const double before =
                windowTempoAt(windowTempos, std::max(0.0, c.start - kBeforeMiddle));
            if (!(before > 0.0)) return false;
            // At one tempo, a deck that really runs a little fast drifts off the grid by the side
            // after: the bars match where they were only if the step was the reading's.
            return gridKeptNothingAdded(readGridAcross(
                envelope, u, c.start, readEnd, std::vector<double>(windowTempos.size(), before)));
        });
}

} // namespace quillbarrow::scan
