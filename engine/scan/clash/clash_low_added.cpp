#include "scan/clash/clash_low_added.h"

#include "scan/clash/clash_finding.h"
#include "scan/clash/clash_hits.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quillbarrow::scan {
namespace {

// The sides as readGridAcross reads them: 16 s each, 4 s clear of the stretch.
constexpr double kSideSeconds = 16.0;
constexpr double kGapSeconds = 4.0;
constexpr size_t kBeatBins = 48;

// Bars of one track either side of its own change match at 0.9 and more where they were; across
// another deck's drums laid over a track, at 0.6 and more.
constexpr double kMinKept = 0.6;
constexpr double kMaxMoveGain = 0.1;
// Below this the stretch adds nothing the grid judge has not already weighed.
constexpr double kMinAdded = 0.06;
// Measured on generated mixes of eight styles: over another deck's drums laid on a kept grid the
// band above 2200 Hz adds 0.42 and more of what the band below 180 Hz adds (that little only
// where the track's own hats already cover many of the other deck's); over half-time sections
// and the outgoing track's filter sweeps on one grid, 0.16–0.23.
constexpr double kMaxHighShare = 0.3;
// A second deck's kicks alone laid between the track's beats (a body swept from 110 to 45 Hz,
// struck hard) add 1.2–1.3 times as much from 180 to 2200 Hz as below 180 Hz; over those changes
// of one track's own low end that band adds 0.37–0.59 of it. A softer kick adding less there
// is taken for the track's own change.
constexpr double kMaxMidShare = 0.8;

// The mix goes on across the stretch where it was, at one tempo, and the stretch adds a phase.
bool keptGridAdds(const GridAcross& grid) {
    return grid.read && std::abs(grid.tempoStep) < kOneTempoStep && grid.keptMatch >= kMinKept &&
           grid.movedMatch - grid.keptMatch < kMaxMoveGain && grid.addedPhases >= kMinAdded;
}

} // namespace

double addedOnsetStrength(const std::vector<float>& onsets, size_t origin, double u, double start,
                          double end, const std::vector<double>& windowTempos) {
    if (!(u > 0.0) || !(end > start) || windowTempos.empty()) return -1.0;
    const double beforeTo = start - kGapSeconds, beforeFrom = beforeTo - kSideSeconds;
    const double afterFrom = end + kGapSeconds, afterTo = afterFrom + kSideSeconds;
    if (beforeFrom < static_cast<double>(origin) * u ||
        afterTo > static_cast<double>(origin + onsets.size()) * u)
        return -1.0;
    const double before = windowTempoAt(windowTempos, (beforeFrom + beforeTo) / 2.0);
    const double after = windowTempoAt(windowTempos, (afterFrom + afterTo) / 2.0);
    if (!(before > 0.0) || !(after > 0.0)) return -1.0;
    const double beat = 120.0 / (before + after) / u;
    const auto stretch = foldedMeans<kBeatBins>(onsets, u, start, end, beat, origin);
    const auto sideA = foldedMeans<kBeatBins>(onsets, u, beforeFrom, beforeTo, beat, origin);
    const auto sideB = foldedMeans<kBeatBins>(onsets, u, afterFrom, afterTo, beat, origin);
    double sides = 0.0, added = 0.0;
    for (size_t k = 0; k < kBeatBins; ++k) {
        sides += sideA[k] + sideB[k];
        double top = 0.0;
        for (const size_t j : {k + kBeatBins - 1, k, k + 1})
            top = std::max({top, sideA[j % kBeatBins], sideB[j % kBeatBins]});
        added += std::max(0.0, stretch[k] - top);
    }
    return sides > 0.0 ? added / (sides / 2.0) : -1.0;
}

bool addedInTheLowsAlone(const GridAcross& grid, double low, double mid, double high) {
    return keptGridAdds(grid) && low >= kMinAdded && mid >= 0.0 && high >= 0.0 &&
           mid < kMaxMidShare * low && high < kMaxHighShare * low;
}

void lowerClashesAddingLowsAlone(std::span<const float> mono, uint32_t rate, int32_t hop,
                                 int32_t riseHops, const std::vector<float>& envelope, double u,
                                 const std::vector<double>& windowTempos, double reach,
                                 double readEnd, size_t firstClash, Findings& findings,
                                 const std::vector<std::pair<double, double>>* supported) {
    for (size_t k = firstClash; k < findings.size(); ++k) {
        Finding& f = findings[k];
        if (f.kind != kBeatClash || f.confidence <= kLowsAloneClashConfidence) continue;
        if (supported && clashMeetsAny(f, *supported)) continue;
        const double end = clashReadTo(f.start, f.end, reach, readEnd);
        const GridAcross grid = readGridAcross(envelope, u, f.start, end, windowTempos);
        // The bands are read only where the grid of all bands already reads one track's grid.
        if (!keptGridAdds(grid)) continue;
        const auto rises = bandRisesAcross(mono, rate, hop, riseHops, u, f.start, end);
        if (!rises) continue;
        const auto added = [&](BandRises::Band b) {
            return addedOnsetStrength(rises->onsets(b), rises->first(), u, f.start, end,
                                      windowTempos);
        };
        if (addedInTheLowsAlone(grid, added(BandRises::Band::Low), added(BandRises::Band::Mid),
                                added(BandRises::Band::High)))
            f.confidence = kLowsAloneClashConfidence;
    }
}

} // namespace quillbarrow::scan
