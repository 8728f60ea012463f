/*
 * Estimates one beat grid from the audio around a fall's start, seeded with the window tempo
 * there, and measures both edges of the fall against that grid's sixteenths.
 */
#include "scan/dropout/dropout_grid.h"

#include "analysis/beat_grid.h"
#include "scan/grid/grid_phase.h"
#include "scan/scan_types.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::scan {
namespace {

constexpr double kGridReachSeconds = 8.0; // beat grid around a fall: ±8 s
constexpr double kMinGridSeconds = 4.0;
constexpr double kGridTolerancePercent = 3.0;
constexpr double kSixteenthsPerBar = 16.0;

} // namespace

FallOnGrid fallOnGrid(const PlanarChannels& channels, uint32_t rate,
                      const std::vector<double>& windowTempos, double startSec, double endSec) {
    // Each early return hands this back with valid still false, so its zeros then mean no grid.
    FallOnGrid out;
    if (windowTempos.empty() || channels.empty() || rate == 0) return out;
    const double tempo = windowTempoAt(windowTempos, startSec);
    const double audioSeconds = static_cast<double>(channels[0].size()) / rate;
    const double from = std::max(startSec - kGridReachSeconds, 0.0);
    const double to = std::min(audioSeconds, startSec + kGridReachSeconds);
    // The range is cut at the audio's ends: a start at 1 s in 3.5 s of audio leaves 3.5 s, too
    // little. The negated test also turns away a NaN tempo.
    if (!(tempo > 0.0) || to - from < kMinGridSeconds) return out;
    const BeatGridEstimate grid =
        estimateBeatGridWithoutDownbeat(channels, rate, from, to, tempo, kGridTolerancePercent);
    if (!grid.valid || !(grid.bpm > 0.0)) return out;
    out.valid = true;
    // At 120 BPM a sixteenth is 0.125 s, and the bar of four beats 2 s.
    out.sixteenth = 60.0 / grid.bpm / 4.0;
    out.barSeconds = out.sixteenth * kSixteenthsPerBar;
    out.startPhase = gridPhase(startSec, grid.firstBeatSeconds, out.sixteenth);
    out.endPhase = gridPhase(endSec, grid.firstBeatSeconds, out.sixteenth);
    out.firstBeatSeconds = grid.firstBeatSeconds;
    return out;
}

} // namespace quillbarrow::scan
