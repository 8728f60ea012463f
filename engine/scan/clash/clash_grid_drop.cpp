/*
 * Marks the beat clashes of an index range that the caller's verdict rejects on the grid read
 * across them, then erases the marked ones together.
 */
#include "scan/clash/clash_grid_drop.h"

#include <algorithm>

namespace quillbarrow::scan {

void dropClashesByGridAcross(const std::vector<float>& envelope, double u,
                             const std::vector<double>& windowTempos, double reach,
                             Findings& clashes, size_t first, size_t end,
                             const ClashGridVerdict& drop) {
    end = std::min(end, clashes.size());
    // A NaN `u` fails the comparison and returns here too.
    if (!(u > 0.0) || envelope.empty() || first >= end) return;
    const double audio = static_cast<double>(envelope.size()) * u;
    std::vector<bool> dropped(clashes.size(), false);
    for (size_t k = first; k < end; ++k) {
        const Finding& c = clashes[k];
        if (c.kind != kBeatClash) continue;
        const double readEnd = clashReadTo(c.start, c.end, reach, audio);
        dropped[k] = drop(c, readGridAcross(envelope, u, c.start, readEnd, windowTempos), readEnd);
    }
    // Erased only now, so indices stay valid while judging; k follows the findings in order.
    size_t k = 0;
    std::erase_if(clashes, [&](const Finding&) { return dropped[k++]; });
}

} // namespace quillbarrow::scan
