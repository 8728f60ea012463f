#pragma once

#include "scan/loop/strided_correlation.h"

#include <cmath>
#include <cstddef>

// What the strided correlations share: the sums of the two lanes of one correlation and how a
// correlation is finished from them, and the single-precision sums that tests with a margin use.
namespace quillbarrow::scan::strided {

inline constexpr double kFlat = 1e-12;

struct LaneSums {
    double sy[2] = {0, 0}, syy[2] = {0, 0}, sxy[2] = {0, 0};
};

inline double finish(const SideSums& xs, const LaneSums& s) {
    if (xs.n < 2) return 0.0;
    const double sumY = s.sy[0] + s.sy[1], squaresY = s.syy[0] + s.syy[1],
                 cross = s.sxy[0] + s.sxy[1];
    const double n = static_cast<double>(xs.n);
    const double vx = xs.squares - xs.sum * xs.sum / n;
    const double vy = squaresY - sumY * sumY / n;
    if (vx <= kFlat || vy <= kFlat) return 0.0;
    return (cross - xs.sum * sumY / n) / std::sqrt(vx * vy);
}

// Single-precision sums for tests with a margin: each sum adds this many values in single
// precision before it joins a total in double, which keeps its error under about 4·10⁻⁶ of the
// sum of its terms' sizes; they are trusted only while neither side's mean outweighs its spread
// (where the error would be magnified). The margins below lie far above what that error can move
// a correlation.
constexpr size_t kQuickChunk = 64;
constexpr double kMostSquaresPerVariance = 10.0;

using SixteenFloats = float __attribute__((vector_size(64)));
inline constexpr size_t kRowFloats = 16;

} // namespace quillbarrow::scan::strided
