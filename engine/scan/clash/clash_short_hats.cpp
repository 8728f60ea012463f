#include "scan/clash/clash_short_hats.h"

#include "scan/clash/clash_grid_drop.h"
#include "scan/clash/clash_sweep.h"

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
    dropClashesByGridAcross(envelope, u, windowTempos, reach, clashes, first, end,
                            [&](const Finding& c, const GridAcross& grid, double readEnd) {
                                if (!grid.read || std::abs(grid.tempoStep) >= kOneTempoStep)
                                    return false;
                                const GridAcross high = highBandGridAcross(
                                    mono, rate, hop, riseHops, u, c.start, readEnd, windowTempos);
                                return high.read && std::abs(high.tempoStep) < kOneTempoStep &&
                                       high.keptMatch >= kHatsKept &&
                                       high.movedMatch - high.keptMatch < kMaxMoveGain;
                            });
}

} // namespace quillbarrow::scan
