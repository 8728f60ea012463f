#include "analysis/wide_doubles.h"
#include "scan/loop/strided_correlation.h"
#include "scan/loop/strided_sums.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

// The coarse check's best correlation, from sums in single precision where they decide it.
namespace quillbarrow::scan {

using namespace strided;

namespace {

constexpr double kNearMargin = 1e-3;

// Sums of a correlation from single-precision chunks.
struct QuickSums {
    double sx = 0, sxx = 0, sy = 0, syy = 0, sxy = 0;
    size_t n = 0;
};

// Pearson correlation of quick sums; NaN where they cannot be trusted (a flat side, too few
// points, or a mean that outweighs the spread).
double quickCorrelation(const QuickSums& s) {
    if (s.n < 2) return std::nan("");
    const double n = static_cast<double>(s.n);
    const double vx = s.sxx - s.sx * s.sx / n, vy = s.syy - s.sy * s.sy / n;
    constexpr double kTrustedVariance = 1e-9;
    if (!(vx > kTrustedVariance) || !(vy > kTrustedVariance) ||
        s.sxx > kMostSquaresPerVariance * vx || s.syy > kMostSquaresPerVariance * vy)
        return std::nan("");
    return (s.sxy - s.sx * s.sy / n) / std::sqrt(vx * vy);
}

// For stride 4 and n sides: the sums of x[4i] against ys[k][4i] for 4i < count, along the values
// in rows of sixteen, the rows' values at the points kept; the points whose row would read past
// the stretch one by one.
template <size_t kSides>
QB_ALWAYS_INLINE void quickSumsEveryFourthIn(const float* x, const float* const* ys, size_t count,
                                             QuickSums* out) {
    constexpr size_t kStride = 4;
    size_t i = 0;
    while (i + kRowFloats <= count) {
        const size_t rows = std::min(kQuickChunk, (count - i) / kRowFloats);
        SixteenFloats sx = {}, sxx = {}, sy[kSides] = {}, syy[kSides] = {}, sxy[kSides] = {};
        for (size_t r = 0; r < rows; ++r, i += kRowFloats) {
            SixteenFloats a;
            std::memcpy(&a, x + i, sizeof a);
            sx += a;
            sxx += a * a;
            for (size_t k = 0; k < kSides; ++k) {
                SixteenFloats b;
                std::memcpy(&b, ys[k] + i, sizeof b);
                sy[k] += b;
                syy[k] += b * b;
                sxy[k] += a * b;
            }
        }
        for (size_t k = 0; k < kSides; ++k) {
            for (size_t j = 0; j < kRowFloats; j += kStride) {
                out[k].sx += sx[j];
                out[k].sxx += sxx[j];
                out[k].sy += sy[k][j];
                out[k].syy += syy[k][j];
                out[k].sxy += sxy[k][j];
            }
            out[k].n += rows * (kRowFloats / kStride);
        }
    }
    for (; i < count; i += kStride)
        for (size_t k = 0; k < kSides; ++k) {
            const double a = x[i], b = ys[k][i];
            out[k].sx += a;
            out[k].sxx += a * a;
            out[k].sy += b;
            out[k].syy += b * b;
            out[k].sxy += a * b;
            ++out[k].n;
        }
}

QB_WIDE_REGISTERS void quickSumsEveryFourthWide(const float* x, const float* const* ys,
                                                size_t count, QuickSums* out) {
    quickSumsEveryFourthIn<3>(x, ys, count, out);
}

} // namespace

double bestCorrelationNear(const float* x, const float* const* ys, size_t n, size_t count,
                           size_t stride, double least) {
    const auto exactly = [&] {
        double r[kMaxSides];
        correlations(x, ys, n, count, stride, r);
        double best = -1.0;
        for (size_t k = 0; k < n; ++k) best = std::max(best, r[k]);
        return best;
    };
    // Three sides every fourth value, as the loop detector's coarse check takes them, where the
    // registers hold them all; the rest exactly.
    if (n != 3 || stride != 4 || !hasWideRegisters()) return exactly();
    QuickSums sums[3];
    quickSumsEveryFourthWide(x, ys, count, sums);
    double best = -1.0;
    for (const QuickSums& s : sums) {
        const double r = quickCorrelation(s);
        if (std::isnan(r)) return exactly();
        best = std::max(best, r);
    }
    return std::abs(best - least) <= kNearMargin ? exactly() : best;
}

} // namespace quillbarrow::scan
