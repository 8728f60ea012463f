#include "scan/clash/clash_sweep.h"

#include "scan/clash/clash_finding.h"
#include "scan/clash/clash_hats_grid.h"
#include "scan/clash/clash_hits.h"
#include "scan/clash/clash_judge.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::scan {
namespace {

// Measured on generated mixes of eight styles: across the outgoing track's filter sweeps the bars
// either side match at 0.52–0.92 where they were and fit no other grid better; across clashes
// whose grid moved, even by a few hundredths of a beat, they match at 0.28 at most where they
// were or a moved grid fits them 0.15 and more better.
constexpr double kMinKept = 0.5;
constexpr double kMaxMoveGain = 0.1;
// Over such sweeps the onsets above 2200 Hz add 0.010–0.014 above the sides; over other decks'
// drums laid over a track on its grid, 0.031 and more. (From 180 to 2200 Hz the two overlap: a
// swept track's snares change their weight in the band as the filter passes them.)
constexpr double kMaxHighAdded = 0.022;

// A sweep's change of weight between the bands adds 0.06–0.1 to the whole (the judge across the
// grid lowers clashes adding less); a second deck's kicks alone, with no hats, add 0.3 and more.
constexpr double kMaxAdded = 0.2;

// The grid across the stretch, all bands together, goes on where it was at one tempo, and the
// stretch adds no more to it than a sweep does.
bool gridCarriedOn(const GridAcross& grid) {
    return grid.read && std::abs(grid.tempoStep) < kOneTempoStep && grid.keptMatch >= kMinKept &&
           grid.movedMatch - grid.keptMatch < kMaxMoveGain && grid.addedPhases < kMaxAdded;
}

} // namespace

GridAcross highBandGridAcross(std::span<const float> mono, uint32_t rate, int32_t hop,
                              int32_t riseHops, double u, double start, double end,
                              const std::vector<double>& windowTempos) {
    const auto rises = bandRisesAcross(mono, rate, hop, riseHops, u, start, end);
    if (!rises) return {};
    return readGridAcross(rises->onsets(BandRises::Band::High), u, start, end, windowTempos,
                          rises->first());
}

bool sweepOnOneGrid(const GridAcross& grid, const GridAcross& high) {
    return gridCarriedOn(grid) && high.read && high.addedPhases < kMaxHighAdded;
}

void lowerClashesOverSweeps(std::span<const float> mono, uint32_t rate, int32_t hop,
                            int32_t riseHops, const std::vector<float>& envelope, double u,
                            const std::vector<double>& windowTempos, double reach, double readEnd,
                            size_t firstClash, Findings& findings,
                            const std::vector<std::pair<double, double>>* moved) {
    std::vector<bool> drop(findings.size(), false);
    for (size_t k = firstClash; k < findings.size(); ++k) {
        Finding& f = findings[k];
        if (f.kind != kBeatClash || f.confidence <= kSweepClashConfidence) continue;
        if (moved && clashMeetsAny(f, *moved)) continue;
        const double end = clashReadTo(f.start, f.end, reach, readEnd);
        const GridAcross grid = readGridAcross(envelope, u, f.start, end, windowTempos);
        // The bands are read only where the grid already speaks for one track.
        if (!gridCarriedOn(grid)) continue;
        // The onsets above 2200 Hz are read once, for the sweep and for the hats.
        const auto rises = bandRisesAcross(mono, rate, hop, riseHops, u, f.start, end);
        if (!rises) continue;
        const std::vector<float> high = rises->onsets(BandRises::Band::High);
        if (!sweepOnOneGrid(grid,
                            readGridAcross(high, u, f.start, end, windowTempos, rises->first())))
            continue;
        f.confidence = kSweepClashConfidence;
        // Hats that keep their grid across the stretch clearly better than half a beat on leave
        // nothing of a second deck: the sweep was the whole of it.
        const double lean = hatsHalfBeatLean(high, rises->first(), u, f.start, end, windowTempos);
        drop[k] = lean > kHatsLeanUnread && lean <= -kHatsKeptMargin;
    }
    std::erase_if(findings, [&, k = size_t{0}](const Finding&) mutable { return drop[k++]; });
}

} // namespace quillbarrow::scan
