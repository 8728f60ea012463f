/*
 * Caps the confidence of beat clashes that run longer than a tempo-dependent limit, unless a
 * drifting stretch overlaps them.
 */
#include "scan/clash/clash_long_runs.h"

#include "scan/clash/clash_finding.h"
#include "scan/clash/clash_judge.h"

#include <algorithm>

namespace quillbarrow::scan {

bool clashOutlastsAnyOverlap(const Finding& clash, const std::vector<double>& windowTempos,
                             const std::vector<MovedGridRun>& drifting) {
    if (clash.kind != kBeatClash) return false;
    const double bpm = windowTempoAt(windowTempos, clash.start);
    if (!(bpm > 0.0)) return false;
    // At 120 BPM the 128 beats last 64 s, to which the clash window is added; a clash of exactly
    // that length is not long.
    const double longest = kLongestOverlapBeats * 60.0 / bpm + kClashWindowSeconds;
    if (clash.end - clash.start <= longest) return false;
    return std::none_of(drifting.begin(), drifting.end(), [&](const MovedGridRun& d) {
        return d.start < clash.end && clash.start < d.end;
    });
}

void lowerClashesOutlastingOverlaps(Findings& findings, const std::vector<double>& windowTempos,
                                    const std::vector<MovedGridRun>& drifting) {
    // Taking the minimum keeps a clash already below the cap where it was, so running this twice
    // changes nothing more.
    for (Finding& f : findings)
        if (clashOutlastsAnyOverlap(f, windowTempos, drifting))
            f.confidence = std::min(f.confidence, kUnsupportedClashConfidence);
}

} // namespace quillbarrow::scan
