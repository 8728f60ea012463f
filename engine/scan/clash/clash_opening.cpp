#include "scan/clash/clash_opening.h"

namespace quillbarrow::scan {

size_t openingTwoPhaseWindows(const std::vector<bool>& twoPhases, bool twoPhasesBefore) {
    if (!twoPhasesBefore) return 0;
    size_t end = 0, gap = 0; // past the stretch's last two-phase window; one-phase windows since
    for (size_t k = 0; k < twoPhases.size(); ++k) {
        if (twoPhases[k]) {
            end = k + 1;
            gap = 0;
        } else if (++gap > kOpeningGapWindows) {
            break;
        }
    }
    return end;
}

} // namespace quillbarrow::scan
