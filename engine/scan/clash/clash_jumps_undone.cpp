/*
 * Picks the timing jumps near a stretch out of the findings and rebuilds the onset envelope as if
 * they had not moved it. Selection compares whole windows, so a jump that merely touches the range
 * counts. The picked jumps go to undoTimingJumps, directly or through stretchWithJumpsUndone,
 * which cuts the stretch out first. Both work in the audio's own time, so a cut copy must travel
 * with its origin.
 */
#include "scan/clash/clash_jumps_undone.h"

#include <algorithm>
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

std::vector<Finding> gridMovingJumpsMeeting(const Findings& findings, size_t count, double from,
                                            double to, const std::vector<double>& windowTempos) {
    std::vector<Finding> jumps = timingJumpsMeeting(findings, count, from, to);
    // At 120 BPM a beat is 500 ms, so steps under 125 ms are dropped whichever their sign.
    std::erase_if(jumps, [&](const Finding& f) {
        const double bpm = windowTempoAt(windowTempos, f.start);
        return bpm > 0.0 && std::abs(f.magnitude) < kGridMovingJumpBeats * 60000.0 / bpm;
    });
    return jumps;
}

void undoTimingJumps(std::vector<float>& values, size_t origin, double u,
                     const std::vector<Finding>& jumps) {
    if (jumps.empty() || !(u > 0.0)) return;
    // Shifted reads come from an untouched copy, since values already rewritten in place would be
    // shifted twice.
    const std::vector<float> heard = values;
    for (size_t k = 0; k < values.size(); ++k) {
        const double at = static_cast<double>(origin + k) * u;
        double shift = 0.0;
        bool within = false;
        // Steps of all jumps already over add up, so the order of `jumps` does not matter: -120
        // and +150 ms read 30 ms later.
        for (const Finding& jump : jumps) {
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
        const double source = std::round((at + shift) / u) - static_cast<double>(origin);
        values[k] = source >= 0.0 && source < static_cast<double>(heard.size())
                        ? heard[static_cast<size_t>(source)]
                        : 0.0f;
    }
}

std::vector<float> stretchWithJumpsUndone(const std::vector<float>& envelope, double u, double from,
                                          double to, const std::vector<Finding>& jumps,
                                          size_t& origin) {
    origin = static_cast<size_t>(std::max(0.0, std::floor(from / u)));
    const size_t last = std::min(envelope.size(), static_cast<size_t>(std::ceil(to / u)) + 1);
    // A stretch starting past the envelope's end gives an empty copy.
    std::vector<float> values(envelope.begin() + static_cast<ptrdiff_t>(std::min(origin, last)),
                              envelope.begin() + static_cast<ptrdiff_t>(last));
    undoTimingJumps(values, origin, u, jumps);
    return values;
}

} // namespace quillbarrow::scan
