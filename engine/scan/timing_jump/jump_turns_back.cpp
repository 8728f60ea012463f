#include "scan/moves_read_again.h"
#include "scan/scan_debug.h"
#include "scan/timing_jump/timing_jump_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quillbarrow::scan {

void dropJumpsReadAgain(Findings& findings, size_t first, const std::vector<PhaseWindow>& w,
                        const std::vector<JumpCandidate>& candidates) {
    std::vector<MoveReading> readings;
    for (const JumpCandidate& c : candidates)
        for (const double jump : c.jumps)
            if (!std::isnan(jump)) readings.push_back({w[c.window].start, jump});
    const auto turnsBack = [&](const Finding& f) {
        if (f.kind != kTimingJump) return false;
        // The step the locator confirms, and the moves the windows read where it was found that
        // agree with it (the windows measure the same move more coarsely; a window two back may
        // read it the other way round, near half a beat).
        std::vector<double> sizes{f.magnitude};
        for (const JumpCandidate& c : candidates)
            if (std::abs(w[c.window].start + kLocateTailSeconds - f.end) < 1e-9)
                for (const double jump : c.jumps)
                    if (std::abs(jump - f.magnitude) <= kLocateAgreementMs) sizes.push_back(jump);
        const bool back =
            movesReadAgain(f.start, f.end, sizes, readings, kJumpTurnedBack) >= kJumpTurnsBack;
        if (back && scanDebug())
            std::fprintf(stderr, "jump at %.0f: the grid turns back by as much, the record's own\n",
                         f.start);
        return back;
    };
    const auto from = findings.begin() + static_cast<ptrdiff_t>(std::min(first, findings.size()));
    findings.erase(std::remove_if(from, findings.end(), turnsBack), findings.end());
}

} // namespace quillbarrow::scan
