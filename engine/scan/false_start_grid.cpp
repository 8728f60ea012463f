#include "scan/false_start_grid.h"

#include "analysis/beat_grid.h"
#include "scan/grid_phase.h"
#include "scan/scan_types.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::scan {
namespace {

// The grid of each side is read from these seconds, kept this far from the edge (the onset and
// the cut are placed within a few hundredths of a second, and a fade may lead into them).
constexpr double kSideSeconds = 8.0;
constexpr double kEdgeClearSeconds = 0.25;
constexpr double kMinSideSeconds = 4.0;
constexpr double kGridTolerancePercent = 3.0;
// An edge is on the beat within this many seconds: the rows the edges are read from are 40 ms
// apart, so a part that comes in or stops hard on the beat is placed within half a row of it,
// and the grid within a few milliseconds. A track started by mistake lands that near a beat at
// both ends about once in fifty.
constexpr double kOnBeatSeconds = 0.03;

// The distance of `t` from the nearest beat of the grid of [from, to), in seconds; -1 without one.
double secondsOffBeat(const PlanarChannels& channels, uint32_t rate,
                      const std::vector<double>& windowTempos, double from, double to, double t) {
    const double audio = static_cast<double>(channels[0].size()) / rate;
    from = std::max(0.0, from);
    to = std::min(audio, to);
    if (to - from < kMinSideSeconds) return -1.0;
    const double tempo = windowTempoAt(windowTempos, t);
    if (!(tempo > 0.0)) return -1.0;
    const BeatGridEstimate grid =
        estimateBeatGridWithoutDownbeat(channels, rate, from, to, tempo, kGridTolerancePercent);
    if (!grid.valid || !(grid.bpm > 0.0)) return -1.0;
    return std::abs(gridPhase(t, grid.firstBeatSeconds, 60.0 / grid.bpm));
}

} // namespace

PartOnBeat partOnBeat(const PlanarChannels& channels, uint32_t rate,
                      const std::vector<double>& windowTempos, double onset, double cut) {
    PartOnBeat out;
    if (windowTempos.empty() || channels.empty() || rate == 0 || !(cut > onset)) return out;
    const double before =
        secondsOffBeat(channels, rate, windowTempos, onset - kEdgeClearSeconds - kSideSeconds,
                       onset - kEdgeClearSeconds, onset);
    const double after = secondsOffBeat(channels, rate, windowTempos, cut + kEdgeClearSeconds,
                                        cut + kEdgeClearSeconds + kSideSeconds, cut);
    if (before < 0.0 || after < 0.0) return out;
    out.valid = true;
    out.onsetOff = before;
    out.cutOff = after;
    return out;
}

bool entersAndLeavesOnBeat(const PartOnBeat& part) {
    return part.valid && part.onsetOff <= kOnBeatSeconds && part.cutOff <= kOnBeatSeconds;
}

} // namespace quillbarrow::scan
