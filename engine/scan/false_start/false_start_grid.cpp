#include "scan/false_start/false_start_grid.h"

#include "scan/false_start/false_start_rules.h"
#include "scan/grid/grid_across.h"
#include "scan/scan_types.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::scan {
namespace {

// The sides readGridAcross reads lie up to 20 s from the stretch; the envelope is cut from the
// start of a tempo window at least this far before it, so the window tempos keep their places.
constexpr double kReachSeconds = 24.0;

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

bool playsOnTheBeatAround(double beatAdded) {
    return beatAdded >= 0.0 && beatAdded < false_start_rules::kMinBeatAdded;
}

} // namespace quillbarrow::scan
