#include "analysis/wide_doubles.h"
#include "scan/loop/strided_correlation.h"
#include "scan/loop/strided_sums.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

// The correlations of one stretch against another at several lags, summed side by side.
namespace quillbarrow::scan {

using namespace strided;

namespace {

constexpr size_t kLagBlock = 3 * kWideLanes; // lags summed side by side

// For the lags of one block: the sums of one lane's points p = first, first + step, … below
// count, in that order, added to those in sy, syy and sxy (zero to start). Point p of lag k
// reads residue p mod lagStep at entry p ÷ lagStep + k (`residues` starts at the block's first
// lag).
template <bool kBlockByBlock>
QB_ALWAYS_INLINE void laneBlockSumsIn(const double* residues, size_t perResidue, size_t lagStep,
                                      const float* x, size_t first, size_t count, size_t step,
                                      double* sy, double* syy, double* sxy) {
    constexpr size_t kWides = kLagBlock / kWideLanes;
    // The entry and residue of p advance by fixed amounts from point to point.
    const size_t stepEntries = step / lagStep, stepResidue = step % lagStep;
    constexpr size_t kPasses = kBlockByBlock ? kWides : 1, kPerPass = kWides / kPasses;
    for (size_t pass = 0; pass < kPasses; ++pass) {
        WideDoubles y1[kPerPass], y2[kPerPass], xy[kPerPass];
        const size_t offset = pass * kPerPass * kWideLanes;
        for (size_t q = 0; q < kPerPass; ++q) {
            loadWide(y1[q], sy + offset + q * kWideLanes);
            loadWide(y2[q], syy + offset + q * kWideLanes);
            loadWide(xy[q], sxy + offset + q * kWideLanes);
        }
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

// The sums of several lags of one correlation over all its points, added point by point in the
// order correlationWith adds them, so that each lag's correlation is the same bit for bit.
class LagSums {
  public:
    LagSums(const float* x, const float* y, size_t count, size_t stride, ptrdiff_t firstLag,
            size_t lagStep, size_t lags)
        : blocks_((lags + kLagBlock - 1) / kLagBlock) {
        // Point p of lag k reads y at p + firstLag + k·lagStep. Split by p mod lagStep, the
        // values every lag reads at one point lie side by side: residue r holds
        // y[firstLag + r + m·lagStep] at m, so point p, lag k is entry p ÷ lagStep + k of residue
        // p mod lagStep. Converted to double once, padded with zeros for the unused lags of the
        // last block.
        const size_t span = count - 1 + (lags - 1) * lagStep + 1; // values of y read
        const size_t perResidue = span / lagStep + 1 + blocks_ * kLagBlock;
        thread_local std::vector<double> residues;
        if (residues.size() < lagStep * perResidue) residues.resize(lagStep * perResidue);
        for (size_t r = 0; r < lagStep; ++r) {
            double* to = residues.data() + r * perResidue;
            const float* from = y + firstLag + static_cast<ptrdiff_t>(r);
            const size_t inSpan = r < span ? (span - r + lagStep - 1) / lagStep : 0;
            size_t m = 0;
            for (; m < inSpan; ++m) to[m] = from[m * lagStep];
            for (; m < perResidue; ++m) to[m] = 0.0;
        }
        thread_local std::vector<double> sums;
        sums.assign(2 * blocks_ * kLagBlock * 3, 0.0);
        sums_ = sums.data();
        for (size_t lane = 0; lane < 2; ++lane) {
            const size_t first = lane * stride;
            if (first >= count) continue;
            for (size_t b = 0; b < blocks_; ++b)
                laneBlockSums(residues.data() + b * kLagBlock, perResidue, lagStep, x, first, count,
                              2 * stride, at(lane, b, 0), at(lane, b, 1), at(lane, b, 2));
        }
    }

    // The sums of lag k.
    LaneSums lag(size_t k) const {
        LaneSums s;
        const size_t b = k / kLagBlock, q = k % kLagBlock;
        for (size_t lane = 0; lane < 2; ++lane) {
            s.sy[lane] = at(lane, b, 0)[q];
            s.syy[lane] = at(lane, b, 1)[q];
            s.sxy[lane] = at(lane, b, 2)[q];
        }
        return s;
    }

  private:
    double* at(size_t lane, size_t block, size_t which) const {
        return sums_ + ((lane * blocks_ + block) * 3 + which) * kLagBlock;
    }

    size_t blocks_;
    double* sums_ = nullptr;
};

} // namespace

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
    const LagSums sums(x, y, count, stride, firstLag, lagStep, lags);
    for (size_t k = 0; k < lags; ++k) out[k] = finish(xs, sums.lag(k));
}

} // namespace quillbarrow::scan
