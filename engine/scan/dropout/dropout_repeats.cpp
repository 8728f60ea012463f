/*
 * Averages power, not decibels, over the rows a dropout touches to get the fall they show.
 */
#include "scan/dropout/dropout_repeats.h"

#include "scan/level/level_parts.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::scan {

double dropoutRowsFallDb(double start, double end, size_t fromRow, size_t toRow,
                         double leastDepthDb) {
    if (toRow <= fromRow || !(end > start)) return 0.0;
    const double rowsSeconds =
        static_cast<double>(toRow - fromRow) / static_cast<double>(kHopsPerSecond);
    // A dropout longer than its rows fills them, giving leastDepthDb itself.
    const double share = std::clamp((end - start) / rowsSeconds, 0.0, 1.0);
    // Half the time at 20 dB down keeps 1 - 0.5 * 0.99 = 0.505, about 3 dB.
    const double kept = 1.0 - share * (1.0 - std::pow(10.0, -leastDepthDb / 10.0));
    return -10.0 * std::log10(kept);
}

} // namespace quillbarrow::scan
