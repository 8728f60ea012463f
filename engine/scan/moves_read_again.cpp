/*
 * Counts distinct places whose readings repeat a move, testing distance, then place, then size.
 */
#include "scan/moves_read_again.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillbarrow::scan {

size_t movesReadAgain(double start, double end, std::span<const double> sizesMs,
                      std::span<const MoveReading> readings, const MoveMatch& match) {
    std::vector<double> places;
    for (const MoveReading& r : readings) {
        // Negative inside the stretch, so the next test drops it: over 100 to 110 s, a reading at
        // 105 gives -5.
        const double apart = r.at < start ? start - r.at : r.at - end;
        if (apart < kOwnMoveApartSeconds || apart > match.reachSeconds) continue;
        if (std::find(places.begin(), places.end(), r.at) != places.end()) continue;
        for (const double size : sizesMs)
            if (std::abs(r.ms - (match.back ? -size : size)) <= match.toleranceMs) {
                places.push_back(r.at);
                // Without this, a reading within tolerance of two sizes would enter its place
                // twice.
                break;
            }
    }
    return places.size();
}

} // namespace quillbarrow::scan
