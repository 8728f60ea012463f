#include "scan/clash/clash_judge.h"

#include "scan/clash/clash_hats_grid.h"
#include "scan/clash/clash_jumps_undone.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::scan {
namespace {

// As the grid reads them: a stretch of one track's own phases adds under 0.06 above both sides,
// and bars moved across a deck brought in out of phase match at least 0.25 better than kept ones.
constexpr double kAddedPhases = 0.06;
constexpr double kMoveMargin = 0.25;
// A side read at twice or half the other's tempo, within that same 0.1 %.
constexpr double kOctaveSlack = 0.001;
// The bars either side must match on some grid within half a beat of the kept one at least this
// much for the grid to speak against a clash: where they match on no grid at all (a breakdown on
// one side, a drift), the grid tells nothing either way.
constexpr double kMinMatch = 0.25;
constexpr double kSideCentre = 12.0; // the side before a stretch centres 12 s before its start
// The least offset at which a second deck sounds as a beat phase of its own.
constexpr double kLeastDeckOffsetBeats = 0.125;

// The grid across [start, end) as readGridAcross reads it, with the window tempos it was read
// at; where one side's tempo was read an octave from the other's (half-time drums read at half
// the tempo on one side and at the tempo on the other), read again with the tempos in the octave
// of the side before, and where the sides were read a tenth or more apart otherwise, read again
// at the tempo before throughout.
// Where timing jumps were found within reach of the sides, the envelope is read with them undone
// (`envelope` then holds the stretch and its sides only, from the audio's value `origin` on).
struct GridReading {
    GridAcross grid;
    std::vector<double> tempos;
};

GridReading gridAcrossReadings(const std::vector<float>& envelope, size_t origin, double u,
                               double start, double end, const std::vector<double>& windowTempos) {
    GridReading reading{readGridAcross(envelope, u, start, end, windowTempos, origin),
                        windowTempos};
    const GridAcross& grid = reading.grid;
    const double ratio = 1.0 + grid.tempoStep;
    const bool octave = grid.read && (std::abs(ratio / 2.0 - 1.0) < kOctaveSlack ||
                                      std::abs(ratio * 2.0 - 1.0) < kOctaveSlack);
    const bool misread = grid.read && std::abs(grid.tempoStep) >= kMisreadTempoStep;
    if (!octave && !misread) return reading;
    const double before = windowTempoAt(windowTempos, std::max(0.0, start - kSideCentre));
    if (!(before > 0.0)) return reading;
    reading.tempos = octave ? inOctaveOf(windowTempos, before)
                            : std::vector<double>(windowTempos.size(), before);
    reading.grid = readGridAcross(envelope, u, start, end, reading.tempos, origin);
    return reading;
}

} // namespace

bool gridGivesNoClash(const GridAcross& grid) {
    // A best fit no further from the kept grid than the tempo read carries it is no move: over a
    // long stretch the kept grid itself lands a few milliseconds off where the music goes on.
    // Nor is one less than an eighth of a beat off: a second deck that close to the beat sounds
    // with it rather than as a phase of its own, while the tempo read across a long stretch and
    // its sides carries the grid that far.
    const bool carried = std::abs(grid.movedBeats) < kLeastDeckOffsetBeats;
    const double moveGain = carried ? 0.0 : grid.movedMatch - grid.keptMatch;
    return grid.read && std::abs(grid.tempoStep) < kOneTempoStep && grid.movedMatch >= kMinMatch &&
           moveGain < kMoveMargin && grid.addedPhases < kAddedPhases;
}

void judgeClashesAcrossTheGrid(const std::vector<float>& envelope, double u,
                               const std::vector<double>& windowTempos, double reach,
                               double readEnd, size_t firstClash, Findings& findings,
                               const std::vector<std::pair<double, double>>* heardApart,
                               const HatsLean& hatsLean) {
    std::vector<bool> drop(findings.size(), false);
    for (size_t k = firstClash; k < findings.size(); ++k) {
        Finding& f = findings[k];
        if (f.kind != kBeatClash || f.confidence <= kUnsupportedClashConfidence) continue;
        // The grid reads a coarse fold: drums heard apart a few milliseconds off the track's own
        // hits add nothing to it.
        if (heardApart && std::any_of(heardApart->begin(), heardApart->end(), [&](const auto& s) {
                return s.first < f.end && f.start < s.second;
            }))
            continue;
        const double end = clashReadTo(f.start, f.end, reach, readEnd);
        // A jump found within reach of the sides moved the grid they read: they are read as if
        // it had not happened.
        const std::vector<Finding> jumps = timingJumpsMeeting(
            findings, firstClash, f.start - kGridSidesReach, end + kGridSidesReach);
        const ValuesAdjust undo = [&](std::vector<float>& values, size_t origin) {
            undoTimingJumps(values, origin, u, jumps);
        };
        std::vector<float> undone;
        size_t origin = 0;
        if (!jumps.empty())
            undone = stretchWithJumpsUndone(envelope, u, f.start - kGridSidesReach,
                                            end + kGridSidesReach, jumps, origin);
        const GridReading reading = gridAcrossReadings(jumps.empty() ? envelope : undone, origin, u,
                                                       f.start, end, windowTempos);
        if (!gridGivesNoClash(reading.grid)) continue;
        f.confidence = kUnsupportedClashConfidence;
        if (hatsLean) {
            const double lean =
                hatsLean(f.start, end, reading.tempos, jumps.empty() ? ValuesAdjust{} : undo);
            drop[k] = lean > kHatsLeanUnread && lean <= -kHatsKeptMargin;
        }
    }
    std::erase_if(findings, [&, k = size_t{0}](const Finding&) mutable { return drop[k++]; });
}

} // namespace quillbarrow::scan
