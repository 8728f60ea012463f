#include "scan/clash_short_hats.h"

#include "scan/clash_grid.h"
#include "scan/clash_sweep.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::scan {
namespace {

// Measured on generated mixes of both generators: across the short runs of decks brought in out
// of phase, the hats either side match at 0.47 at most where they were, and a grid moved by
// 0.2–0.5 of a beat fits them better; across a track alone whose body leaned half a beat for a
// window (plain techno), at 0.82 with no better move.
constexpr double kHatsKept = 0.6;
constexpr double kMaxMoveGain = 0.1;

} // namespace

void dropShortRunsTheHatsKeep(std::span<const float> mono, uint32_t rate, int32_t hop,
                              int32_t riseHops, const std::vector<float>& envelope, double u,
                              const std::vector<double>& windowTempos, double reach,
                              Findings& clashes, size_t first, size_t end) {
    end = std::min(end, clashes.size());
    if (!(u > 0.0) || envelope.empty() || first >= end) return;
    const double audio = static_cast<double>(envelope.size()) * u;
    std::vector<bool> drop(clashes.size(), false);
    for (size_t k = first; k < end; ++k) {
        const Finding& c = clashes[k];
        if (c.kind != kBeatClash) continue;
        const double readEnd = std::max(c.start, std::min(c.end + reach, audio));
        const GridAcross grid = readGridAcross(envelope, u, c.start, readEnd, windowTempos);
        if (!grid.read || std::abs(grid.tempoStep) >= kOneTempoStep) continue;
        const GridAcross high =
            highBandGridAcross(mono, rate, hop, riseHops, u, c.start, readEnd, windowTempos);
        drop[k] = high.read && std::abs(high.tempoStep) < kOneTempoStep &&
                  high.keptMatch >= kHatsKept && high.movedMatch - high.keptMatch < kMaxMoveGain;
    }
    size_t k = 0;
    std::erase_if(clashes, [&](const Finding&) { return drop[k++]; });
}

} // namespace quillbarrow::scan
