#include "scan/strided_correlation.h"

#include "analysis/wide_doubles.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillbarrow::scan {
namespace {

constexpr double kFlat = 1e-12;

constexpr size_t kLagBlock = 3 * kWideLanes; // lags summed side by side

// For the lags of one block: the sums of one lane's points p = first, first + step, … below
// count, in that order. Point p of lag k reads residue p mod lagStep at entry p ÷ lagStep + k
// (`residues` starts at the block's first lag).
template <bool kBlockByBlock>
QB_ALWAYS_INLINE void laneBlockSumsIn(const double* residues, size_t perResidue, size_t lagStep,
                                      const float* x, size_t first, size_t count, size_t step,
                                      double* sy, double* syy, double* sxy) {
    constexpr size_t kWides = kLagBlock / kWideLanes;
    // The entry and residue of p advance by fixed amounts from point to point.
    const size_t stepEntries = step / lagStep, stepResidue = step % lagStep;
    constexpr size_t kPasses = kBlockByBlock ? kWides : 1, kPerPass = kWides / kPasses;
    for (size_t pass = 0; pass < kPasses; ++pass) {
        WideDoubles y1[kPerPass] = {}, y2[kPerPass] = {}, xy[kPerPass] = {};
        const size_t offset = pass * kPerPass * kWideLanes;
        size_t r = first % lagStep, m = first / lagStep;
        for (size_t p = first; p < count; p += step) {
            const double* v = residues + r * perResidue + m + offset;
            m += stepEntries;
            r += stepResidue;
            if (r >= lagStep) r -= lagStep, ++m;
            const double a = x[p];
            for (size_t q = 0; q < kPerPass; ++q) {
                WideDoubles y;
                loadWide(y, v + q * kWideLanes);
                y1[q] += y;
                y2[q] += y * y;
                xy[q] += a * y;
            }
        }
        for (size_t q = 0; q < kPerPass; ++q) {
            storeWide(sy + offset + q * kWideLanes, y1[q]);
            storeWide(syy + offset + q * kWideLanes, y2[q]);
            storeWide(sxy + offset + q * kWideLanes, xy[q]);
        }
    }
}

QB_WIDE_REGISTERS void laneBlockSumsWide(const double* residues, size_t perResidue, size_t lagStep,
                                         const float* x, size_t first, size_t count, size_t step,
                                         double* sy, double* syy, double* sxy) {
    laneBlockSumsIn<false>(residues, perResidue, lagStep, x, first, count, step, sy, syy, sxy);
}

void laneBlockSumsNarrow(const double* residues, size_t perResidue, size_t lagStep, const float* x,
                         size_t first, size_t count, size_t step, double* sy, double* syy,
                         double* sxy) {
    laneBlockSumsIn<true>(residues, perResidue, lagStep, x, first, count, step, sy, syy, sxy);
}

void laneBlockSums(const double* residues, size_t perResidue, size_t lagStep, const float* x,
                   size_t first, size_t count, size_t step, double* sy, double* syy, double* sxy) {
    if (hasWideRegisters())
        laneBlockSumsWide(residues, perResidue, lagStep, x, first, count, step, sy, syy, sxy);
    else
        laneBlockSumsNarrow(residues, perResidue, lagStep, x, first, count, step, sy, syy, sxy);
}

struct LaneSums {
    double sy[2] = {0, 0}, syy[2] = {0, 0}, sxy[2] = {0, 0};
};

double finish(const SideSums& xs, const LaneSums& s) {
    if (xs.n < 2) return 0.0;
    const double sumY = s.sy[0] + s.sy[1], squaresY = s.syy[0] + s.syy[1],
                 cross = s.sxy[0] + s.sxy[1];
    const double n = static_cast<double>(xs.n);
    const double vx = xs.squares - xs.sum * xs.sum / n;
    const double vy = squaresY - sumY * sumY / n;
    if (vx <= kFlat || vy <= kFlat) return 0.0;
    return (cross - xs.sum * sumY / n) / std::sqrt(vx * vy);
}

} // namespace

SideSums sideSums(const float* x, size_t count, size_t stride) {
    SideSums s;
    for (size_t i = 0; i < count; i += stride, ++s.n) {
        const double a = x[i];
        s.sum += a;
        s.squares += a * a;
    }
    return s;
}

double correlationWith(const SideSums& xs, const float* x, const float* y, size_t count,
                       size_t stride) {
    // Lane 0 takes the points i·stride with i even, lane 1 those with i odd: two chains of
    // additions instead of one, as the additions, not the multiplications, bound this loop.
    LaneSums s;
    size_t i = 0;
    for (; i + stride < count; i += 2 * stride)
        for (size_t lane = 0; lane < 2; ++lane) {
            const double b = y[i + lane * stride];
            s.sy[lane] += b;
            s.syy[lane] += b * b;
            s.sxy[lane] += static_cast<double>(x[i + lane * stride]) * b;
        }
    for (; i < count; i += stride) {
        const double b = y[i];
        s.sy[0] += b;
        s.syy[0] += b * b;
        s.sxy[0] += static_cast<double>(x[i]) * b;
    }
    return finish(xs, s);
}

double correlation(const float* x, const float* y, size_t count, size_t stride) {
    return correlationWith(sideSums(x, count, stride), x, y, count, stride);
}

void correlationsAtLags(const SideSums& xs, const float* x, const float* y, size_t count,
                        size_t stride, ptrdiff_t firstLag, size_t lagStep, size_t lags,
                        double* out) {
    if (lags == 0) return;
    if (count == 0 || stride == 0 || lagStep == 0) {
        for (size_t k = 0; k < lags; ++k)
            out[k] = correlationWith(xs, x, y + firstLag + static_cast<ptrdiff_t>(k * lagStep),
                                     count, stride);
        return;
    }
    // Point p of lag k reads y at p + firstLag + k·lagStep. Split by p mod lagStep, the values
    // every lag reads at one point lie side by side: residue r holds y[firstLag + r + m·lagStep]
    // at m, so point p, lag k is entry p ÷ lagStep + k of residue p mod lagStep. Converted to
    // double once, padded with zeros for the unused lags of the last block.
    const size_t blocks = (lags + kLagBlock - 1) / kLagBlock;
    const size_t span = count - 1 + (lags - 1) * lagStep + 1; // values of y read, from firstLag
    const size_t perResidue = span / lagStep + 1 + blocks * kLagBlock;
    thread_local std::vector<double> residues;
    if (residues.size() < lagStep * perResidue) residues.resize(lagStep * perResidue);
    for (size_t r = 0; r < lagStep; ++r) {
        double* to = residues.data() + r * perResidue;
        const float* from = y + firstLag + static_cast<ptrdiff_t>(r);
        size_t m = 0;
        for (size_t u = r; u < span; u += lagStep, ++m) to[m] = from[m * lagStep];
        std::fill(to + m, to + perResidue, 0.0);
    }

    thread_local std::vector<LaneSums> sums;
    sums.resize(blocks * kLagBlock);
    double sy[kLagBlock], syy[kLagBlock], sxy[kLagBlock];
    for (size_t lane = 0; lane < 2; ++lane)
        for (size_t b = 0; b < blocks; ++b) {
            // The lane's points in the order correlationWith adds them.
            laneBlockSums(residues.data() + b * kLagBlock, perResidue, lagStep, x, lane * stride,
                          count, 2 * stride, sy, syy, sxy);
            for (size_t q = 0; q < kLagBlock; ++q) {
                LaneSums& s = sums[b * kLagBlock + q];
                s.sy[lane] = sy[q];
                s.syy[lane] = syy[q];
                s.sxy[lane] = sxy[q];
            }
        }
    for (size_t k = 0; k < lags; ++k) out[k] = finish(xs, sums[k]);
}

} // namespace quillbarrow::scan
