#include "scan/clash/clash_own_phases.h"

#include "scan/clash/clash_finding.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::scan {

bool sidesKeepOneTrack(const GridAcross& grid) {
    const double step = std::abs(grid.tempoStep);
    // Bars folded at a misread tempo fit no moved grid that tells anything.
    if (step >= kMisreadTempoStep) return grid.read;
    // The bars after a deck brought in half a beat out fit those before it best moved by about
    // half a beat, even where the two tracks' patterns share the phases each plays; a track
    // playing on keeps them where they were.
    return grid.read && step < kOneTempoStep && std::abs(grid.movedBeats) < kHalfBeatMoveBeats;
}

void lowerClashesOnOwnPhases(const std::vector<float>& envelope, double u,
                             const std::vector<double>& windowTempos, double reach, double readEnd,
                             size_t firstClash, Findings& findings,
                             const std::vector<std::pair<double, double>>& ownRuns,
                             const std::vector<std::pair<double, double>>* supported) {
    for (size_t k = firstClash; k < findings.size(); ++k) {
        Finding& f = findings[k];
        if (f.kind != kBeatClash || f.confidence <= kOwnPhasesClashConfidence) continue;
        if (supported && clashMeetsAny(f, *supported)) continue;
        const bool withinOwnRun = std::any_of(ownRuns.begin(), ownRuns.end(), [&](const auto& r) {
            return r.first <= f.start && f.end <= r.second;
        });
        if (!withinOwnRun) continue;
        const double end = clashReadTo(f.start, f.end, reach, readEnd);
        if (sidesKeepOneTrack(readGridAcross(envelope, u, f.start, end, windowTempos)))
            f.confidence = kOwnPhasesClashConfidence;
    }
}

} // namespace quillbarrow::scan
