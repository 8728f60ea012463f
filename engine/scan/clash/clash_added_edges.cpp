#include "scan/clash/clash_added_edges.h"

#include "scan/clash/clash_added_phase.h"
#include "scan/clash/clash_phases.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::scan {
namespace {

constexpr int kBins = 64;
constexpr double kGapSeconds = 4.0;
constexpr double kEdgeSeconds = 8.0;
static_assert(kGapSeconds + kEdgeSeconds == kAddedEdgesReach);
// Each side holds under this share of what the stretch holds: the phase was not there.
constexpr double kMaxOutsideShare = 0.5;

} // namespace

AddedEdges addedEdges(std::span<const float> rises, double u, double start, double end, double beat,
                      double position) {
    AddedEdges out;
    if (!(u > 0.0) || !(beat > 1.0) || !(end > start) || start < 0.0) return out;
    const double length = static_cast<double>(rises.size()) * u;
    const int centre = binOf(position, beat, kBins);
    const auto shares = [&](double from, double to) {
        return phaseShares(rises, static_cast<size_t>(from / u), static_cast<size_t>(to / u), beat,
                           kBins);
    };
    out.inside = shareAround(shares(start, std::min(end, length)), centre, kBins);
    const double beforeFrom = start - kGapSeconds - kEdgeSeconds;
    const double afterTo = end + kGapSeconds + kEdgeSeconds;
    if (beforeFrom < 0.0 || afterTo > length) return out;
    double outside = 0.0;
    // A side's hits a bin off the phase count too: the tempo read may differ a little there.
    for (const auto& side :
         {shares(beforeFrom, start - kGapSeconds), shares(end + kGapSeconds, afterTo)})
        for (int d = -1; d <= 1; ++d)
            outside = std::max(outside, shareAround(side, (centre + d + kBins) % kBins, kBins));
    out.outside = outside;
    return out;
}

bool addedComesAndGoes(const AddedEdges& edges) {
    return edges.outside >= 0.0 && edges.inside > 0.0 &&
           edges.outside < kMaxOutsideShare * edges.inside;
}

} // namespace quillbarrow::scan
