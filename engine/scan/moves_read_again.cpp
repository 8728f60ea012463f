#include "scan/moves_read_again.h"

#include <cmath>

namespace quillbarrow::scan {

size_t movesReadAgain(double start, double end, std::span<const double> sizesMs,
                      std::span<const MoveReading> readings, const MoveMatch& match) {
    size_t count = 0;
    for (const MoveReading& r : readings) {
        const double apart = r.at < start ? start - r.at : r.at - end;
        if (apart < kOwnMoveApartSeconds || apart > match.reachSeconds) continue;
        for (const double size : sizesMs)
            if (std::abs(r.ms - (match.back ? -size : size)) <= match.toleranceMs) {
                ++count;
                break;
            }
    }
    return count;
}

} // namespace quillbarrow::scan
