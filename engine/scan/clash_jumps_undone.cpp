/*
 * Picks out the timing jumps that touch a stretch and takes their shifts back out of an onset
 * envelope, so that values after them line up with those before.
 */
#include "scan/clash_jumps_undone.h"

#include <cmath>

namespace quillbarrow::scan {

std::vector<Finding> timingJumpsMeeting(const Findings& findings, size_t count, double from,
                                        double to) {
    std::vector<Finding> jumps;
    for (size_t k = 0; k < count && k < findings.size(); ++k) {
        const Finding& f = findings[k];
        if (f.kind == kTimingJump && f.start <= to && f.end >= from) jumps.push_back(f);
    }
    return jumps;
}

void undoTimingJumps(std::vector<float>& values, size_t origin, double u,
                     const std::vector<Finding>& jumps) {
    if (jumps.empty() || !(u > 0.0)) return;
    // Read from a copy, since a shifted source may already be overwritten.
    const std::vector<float> heard = values;
    for (size_t k = 0; k < values.size(); ++k) {
        const double at = static_cast<double>(origin + k) * u;
        double shift = 0.0;
        bool within = false;
        for (const Finding& jump : jumps) {
            // Shifts of all jumps passed add up, in milliseconds.
            if (at >= jump.end)
                shift += jump.magnitude / 1000.0;
            else if (at >= jump.start)
                within = true;
        }
        if (within) {
            values[k] = 0.0f;
            continue;
        }
        if (shift == 0.0) continue;
        // With u 0.01, origin 100 and a shift of 0.02 s, index 50 (1.5 s) takes value 52; sources
        // outside the buffer give silence.
        const double source = std::round((at + shift) / u) - static_cast<double>(origin);
        values[k] = source >= 0.0 && source < static_cast<double>(heard.size())
                        ? heard[static_cast<size_t>(source)]
                        : 0.0f;
    }
}

} // namespace quillbarrow::scan
