#include "scan/false_start/false_start_grid.h"

#include "scan/grid/grid_across.h"
#include "scan/scan_types.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::scan {
namespace {

// The sides readGridAcross reads lie up to 20 s from the stretch; the envelope is cut from the
// start of a tempo window at least this far before it, so the window tempos keep their places.
constexpr double kReachSeconds = 24.0;
// A stretch adding less than this of a beat of its own to the bars around it plays on their
// grid. Tracks started by mistake add 0.04 and more; a held pad or a filter opening of the song
// itself, and the parts recorded tracks bring in, as little as 0.01 to 0.03.
constexpr double kOwnBeatAdded = 0.03;

} // namespace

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
    const std::vector<float> envelope = twoBandOnsetEnvelope(cut, rate, hop);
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
