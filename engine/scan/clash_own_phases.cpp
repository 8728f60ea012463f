#include "scan/clash_own_phases.h"

#include "scan/clash_finding.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::scan {
namespace {

// A mix does not step its tempo by a tenth across a clash: sides read that far apart are one
// side's tempo misread.
constexpr double kMisreadStep = 0.1;
// The bars after a deck brought in half a beat out fit those before it best moved by about half
// a beat (from 20/48 of a beat on, as the grid reading reads that move), even where the two
// tracks' patterns share the phases each plays; a track playing on keeps them where they were.
constexpr double kHalfBeatMove = 20.0 / 48.0;

} // namespace

bool sidesKeepOneTrack(const GridAcross& grid) {
    const double step = std::abs(grid.tempoStep);
    // Bars folded at a misread tempo fit no moved grid that tells anything.
    if (step >= kMisreadStep) return grid.read;
    return grid.read && step < kOneTempoStep && std::abs(grid.movedBeats) < kHalfBeatMove;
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
