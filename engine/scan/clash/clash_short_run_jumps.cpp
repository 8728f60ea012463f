/*
 * Reads short beat clashes again with nearby timing jumps taken out of the onset envelope, and
 * drops those whose grid then stays put. It needs the jumps in `findings` ahead of the clashes.
 */
#include "scan/clash/clash_short_run_jumps.h"

#include "scan/clash/clash_finding.h"
#include "scan/clash/clash_grid.h"
#include "scan/clash/clash_jumps_undone.h"

#include <algorithm>

namespace quillbarrow::scan {

void dropShortRunsMovedByJumps(const std::vector<std::pair<double, double>>& shortRuns,
                               const std::vector<float>& envelope, double u,
                               const std::vector<double>& windowTempos, double reach,
                               double minStepPercent, double maxStepPercent, size_t firstClash,
                               Findings& findings) {
    firstClash = std::min(firstClash, findings.size());
    // Flags are set first and the erasing waits until after the loop, so indices and `firstClash`
    // hold throughout; entries before `firstClash` stay false and are kept.
    std::vector<bool> drop(findings.size(), false);
    for (size_t k = firstClash; k < findings.size(); ++k) {
        const Finding& f = findings[k];
        if (f.kind != kBeatClash || !clashIsOneOf(f, shortRuns)) continue;
        const double from = f.start - kGridSidesReach, to = f.end + reach + kGridSidesReach;
        const std::vector<Finding> jumps =
            gridMovingJumpsMeeting(findings, firstClash, from, to, windowTempos);
        // With no jump to undo, the earlier reading stands.
        if (jumps.empty()) continue;
        size_t origin = 0;
        // `origin`, handed on with the stretch, lets the run's times stay in seconds of the mix.
        const std::vector<float> undone =
            stretchWithJumpsUndone(envelope, u, from, to, jumps, origin);
        const GridAcross grid =
            readGridAcross(undone, u, f.start, f.end + reach, windowTempos, origin);
        drop[k] = grid.read && !gridMoved(grid, minStepPercent, maxStepPercent);
    }
    std::erase_if(findings, [&, k = size_t{0}](const Finding&) mutable { return drop[k++]; });
}

} // namespace quillbarrow::scan
