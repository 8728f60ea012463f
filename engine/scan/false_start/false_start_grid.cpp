#include "scan/false_start/false_start_grid.h"

#include "analysis/beat_grid.h"
#include "scan/clash/clash_grid.h"
#include "scan/clash/clash_phases.h"
#include "scan/grid/grid_phase.h"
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

// The sides readGridAcross reads lie up to 20 s from the stretch; the envelope is cut from the
// start of a tempo window at least this far before it, so the window tempos keep their places.
constexpr double kReachSeconds = 24.0;
// A stretch adding less than this of a beat of its own to the bars around it plays on their
// grid. Tracks started by mistake add 0.04 and more; a held pad or a filter opening of the song
// itself, and the parts recorded tracks bring in, as little as 0.01 to 0.03.
constexpr double kOwnBeatAdded = 0.03;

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

double beatAddedByPart(const PlanarChannels& channels, uint32_t rate,
                       const std::vector<double>& windowTempos, double start, double end) {
    if (windowTempos.empty() || channels.empty() || rate == 0 || !(end > start)) return -1.0;
    const size_t frames = channels[0].size();
    const double window = std::floor(std::max(0.0, start - kReachSeconds) / kTempoWindowSeconds);
    const auto first = std::min(frames, static_cast<size_t>(window * kTempoWindowSeconds * rate));
    const auto last = std::min(frames, static_cast<size_t>((end + kReachSeconds) * rate));
    if (last <= first) return -1.0;
    PlanarChannels cut;
    for (const Channel& c : channels)
        cut.emplace_back(c.begin() + static_cast<std::ptrdiff_t>(first),
                         c.begin() + static_cast<std::ptrdiff_t>(last));
    const auto hop = static_cast<int32_t>(std::max<uint32_t>(1, rate / 1000));
    const std::vector<float> envelope = clashOnsetEnvelope(cut, rate, hop);
    const std::vector<double> tempos(
        windowTempos.begin() + static_cast<std::ptrdiff_t>(
                                   std::min(windowTempos.size() - 1, static_cast<size_t>(window))),
        windowTempos.end());
    const double origin = static_cast<double>(first) / rate;
    const GridAcross grid = readGridAcross(envelope, static_cast<double>(hop) / rate,
                                           start - origin, end - origin, tempos);
    return grid.read || grid.oneSide ? grid.addedPhases : -1.0;
}

bool addsNoBeatOfItsOwn(double beatAdded) {
    return beatAdded >= 0.0 && beatAdded < kOwnBeatAdded;
}

} // namespace quillbarrow::scan
