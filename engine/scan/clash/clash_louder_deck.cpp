#include "scan/clash/clash_louder_deck.h"

#include "scan/clash/clash_added_phase.h"
#include "scan/clash/clash_hits.h"

#include <algorithm>

namespace quillbarrow::scan {
namespace {

// A side holds under half the window's share of the deck's phase.
constexpr double kMissingShare = 0.5;
// The deck's phase lies at least this many bins (of 16) off the eighths of each side: a third
// of a beat off a beat is 5 bins from it and 3 from its off-beat, while a track's own hits keep
// to its eighths within the bin either side.
constexpr int kOffEighthsBins = 3;
constexpr double kHatShare = 0.4; // as the hits test: a phase of hats is no deck's beat

} // namespace

bool louderDeckLaidOver(std::span<const float> mono, uint32_t rate, int32_t hop,
                        const std::vector<float>& envelope, const std::vector<OnsetPeak>& peaks,
                        size_t first, size_t end, double beat, int bins, int mainBin, double u) {
    if (!(beat > 0.0) || bins < 2 || bins % 2 != 0 || !(u > 0.0) || end <= first) return false;
    const SideShares sides = sideShares(envelope, first, end, beat, bins, u);
    if (sides.before.empty() || sides.after.empty()) return false;
    const double deck = shareAround(phaseShares(envelope, first, end, beat, bins), mainBin, bins);
    const int half = bins / 2;
    const auto lacksDeck = [&](const std::vector<double>& side) {
        const auto fullest =
            static_cast<int>(std::max_element(side.begin(), side.end()) - side.begin());
        return shareAround(side, mainBin, bins) < kMissingShare * deck &&
               circularDistance(fullest % half, mainBin % half, half) >= kOffEighthsBins;
    };
    if (!lacksDeck(sides.before) || !lacksDeck(sides.after)) return false;
    const BandRises rises(mono, rate, hop, clashRiseHops(rate, hop), first, end);
    return rises.size() > 0 && hatShare(rises, peaks, static_cast<double>(first),
                                        static_cast<double>(end), beat, bins, mainBin) < kHatShare;
}

} // namespace quillbarrow::scan
