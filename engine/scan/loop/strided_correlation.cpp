#include "scan/loop/strided_correlation.h"

#include "analysis/wide_doubles.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillbarrow::scan {
namespace {

constexpr double kFlat = 1e-12;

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

namespace {

// Both lanes of correlationWith in one value: each lane's additions are the ordinary ones.
using LanePair = double __attribute__((vector_size(16)));

// sideSums of x and correlationWith of each side, side by side: x's sums are one chain of
// additions in point order, which alone bounds sideSums; the sides' chains run next to it.
template <size_t kSides>
void correlationsOf(const float* x, const float* const* ys, size_t count, size_t stride,
                    double* out) {
    SideSums xs;
    LanePair sy[kSides] = {}, syy[kSides] = {}, sxy[kSides] = {};
    size_t i = 0;
    for (; i + stride < count; i += 2 * stride) {
        const double a0 = x[i], a1 = x[i + stride];
        xs.sum += a0;
        xs.squares += a0 * a0;
        xs.sum += a1;
        xs.squares += a1 * a1;
        xs.n += 2;
        const LanePair a = {a0, a1};
        for (size_t k = 0; k < kSides; ++k) {
            const LanePair b = {ys[k][i], ys[k][i + stride]};
            sy[k] += b;
            syy[k] += b * b;
            sxy[k] += a * b;
        }
    }
    LaneSums s[kSides];
    for (size_t k = 0; k < kSides; ++k)
        for (size_t lane = 0; lane < 2; ++lane) {
            s[k].sy[lane] = sy[k][lane];
            s[k].syy[lane] = syy[k][lane];
            s[k].sxy[lane] = sxy[k][lane];
        }
    for (; i < count; i += stride, ++xs.n) {
        const double a = x[i];
        xs.sum += a;
        xs.squares += a * a;
        for (size_t k = 0; k < kSides; ++k) {
            const double b = ys[k][i];
            s[k].sy[0] += b;
            s[k].syy[0] += b * b;
            s[k].sxy[0] += a * b;
        }
    }
    for (size_t k = 0; k < kSides; ++k) out[k] = finish(xs, s[k]);
}

} // namespace

void correlations(const float* x, const float* const* ys, size_t n, size_t count, size_t stride,
                  double* out) {
    if (stride == 0) {
        for (size_t k = 0; k < n; ++k) out[k] = correlation(x, ys[k], count, stride);
        return;
    }
    switch (n) {
    case 0:
        return;
    case 1:
        return correlationsOf<1>(x, ys, count, stride, out);
    case 2:
        return correlationsOf<2>(x, ys, count, stride, out);
    case 3:
        return correlationsOf<3>(x, ys, count, stride, out);
    case 4:
        return correlationsOf<4>(x, ys, count, stride, out);
    default:
        for (size_t k = 0; k < n; ++k) out[k] = correlation(x, ys[k], count, stride);
    }
}

namespace {

// Single-precision sums for tests with a margin: each sum adds this many values in single
// precision before it joins a total in double, which keeps its error under about 4·10⁻⁶ of the
// sum of its terms' sizes; they are trusted only while neither side's mean outweighs its spread
// (where the error would be magnified). The margins below lie far above what that error can move
// a correlation.
constexpr size_t kQuickChunk = 64;
constexpr double kMostSquaresPerVariance = 10.0;
constexpr double kNearMargin = 1e-3;

using SixteenFloats = float __attribute__((vector_size(64)));
constexpr size_t kRowFloats = 16;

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

namespace {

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

// Points taken between two looks at whether a lag can still reach the least correlation, as a
// share of all.
constexpr size_t kLooks = 16;

// Whether any lag can still reach the least correlation is told from single-precision sums (see
// kQuickChunk): twice as many lags fit in a register, and the values need no conversion. A lag
// is out of reach only by this margin. A pair of cycles that reaches the end is summed again
// exactly (correlationsAtLags), so the correlations given never depend on the quick sums.
constexpr double kOutOfReachMargin = 5e-3;

using WideFloats = SixteenFloats;
constexpr size_t kFloatLanes = kRowFloats;
constexpr size_t kQuickBlock = 3 * kFloatLanes; // lags summed side by side

// For the lags of one block: the sums of the points p = first, first + stride, … below end,
// added to sy, syy and sxy (kQuickBlock each). Lag k of point p reads lagged[p − base + k].
template <bool kBlockByBlock>
QB_ALWAYS_INLINE void quickBlockSumsIn(const float* x, const float* lagged, size_t base,
                                       size_t first, size_t end, size_t stride, double* sy,
                                       double* syy, double* sxy) {
    constexpr size_t kWides = kQuickBlock / kFloatLanes;
    constexpr size_t kPasses = kBlockByBlock ? kWides : 1, kPerPass = kWides / kPasses;
    for (size_t pass = 0; pass < kPasses; ++pass) {
        const size_t offset = pass * kPerPass * kFloatLanes;
        for (size_t from = first; from < end; from += kQuickChunk * stride) {
            const size_t to = std::min(end, from + kQuickChunk * stride);
            WideFloats y1[kPerPass] = {}, y2[kPerPass] = {}, xy[kPerPass] = {};
            for (size_t p = from; p < to; p += stride) {
                const float a = x[p];
                for (size_t q = 0; q < kPerPass; ++q) {
                    WideFloats y;
                    std::memcpy(&y, lagged + (p - base) + offset + q * kFloatLanes, sizeof y);
                    y1[q] += y;
                    y2[q] += y * y;
                    xy[q] += a * y;
                }
            }
            for (size_t q = 0; q < kPerPass; ++q)
                for (size_t j = 0; j < kFloatLanes; ++j) {
                    const size_t k = offset + q * kFloatLanes + j;
                    sy[k] += y1[q][j];
                    syy[k] += y2[q][j];
                    sxy[k] += xy[q][j];
                }
        }
    }
}

QB_WIDE_REGISTERS void quickBlockSumsWide(const float* x, const float* lagged, size_t base,
                                          size_t first, size_t end, size_t stride, double* sy,
                                          double* syy, double* sxy) {
    quickBlockSumsIn<false>(x, lagged, base, first, end, stride, sy, syy, sxy);
}

void quickBlockSumsNarrow(const float* x, const float* lagged, size_t base, size_t first,
                          size_t end, size_t stride, double* sy, double* syy, double* sxy) {
    quickBlockSumsIn<true>(x, lagged, base, first, end, stride, sy, syy, sxy);
}

void quickBlockSums(const float* x, const float* lagged, size_t base, size_t first, size_t end,
                    size_t stride, double* sums) {
    double *sy = sums, *syy = sums + kQuickBlock, *sxy = sums + 2 * kQuickBlock;
    if (hasWideRegisters())
        quickBlockSumsWide(x, lagged, base, first, end, stride, sy, syy, sxy);
    else
        quickBlockSumsNarrow(x, lagged, base, first, end, stride, sy, syy, sxy);
}

// The sums of every lag of a correlation over its first points, in single precision by chunks
// (see above), for telling whether a lag can still reach a correlation.
class QuickLagSums {
  public:
    QuickLagSums(const float* x, const float* y, size_t count, size_t stride, ptrdiff_t firstLag,
                 size_t lagStep, size_t lags)
        : x_(x), y_(y + firstLag), count_(count), stride_(stride), lagStep_(lagStep), lags_(lags),
          blocks_((lags + kQuickBlock - 1) / kQuickBlock),
          span_(count - 1 + (lags - 1) * lagStep + 1) {
        thread_local std::vector<double> sums;
        sums.assign(3 * blocks_ * kQuickBlock, 0.0);
        sums_ = sums.data();
        thread_local std::vector<float> lagged;
        lagged_ = &lagged;
    }

    // Adds the points i·stride with i in [from, to).
    void add(size_t from, size_t to) {
        const size_t first = from * stride_, end = std::min(count_, to * stride_);
        if (first >= end) return;
        for (size_t b = 0; b < blocks_; ++b) {
            double* s = sums_ + 3 * b * kQuickBlock;
            const float* lags = y_ + static_cast<ptrdiff_t>(b * kQuickBlock * lagStep_);
            // Where the lags lie one value apart, a point reads its block's lags from y itself
            // while all of them lie in y's stretch (a lag past the last reads a value that is
            // there, and its sums are never asked for); the points after those read a copy.
            size_t copied = first;
            if (lagStep_ == 1 && span_ >= (b + 1) * kQuickBlock) {
                const size_t direct = span_ - (b + 1) * kQuickBlock + 1; // points below read y
                const size_t directEnd =
                    direct <= first ? first
                                    : first + (direct - first + stride_ - 1) / stride_ * stride_;
                copied = std::min(end, directEnd);
                quickBlockSums(x_, lags, 0, first, copied, stride_, s);
            }
            if (copied < end)
                quickBlockSums(x_, copyOfLags(b, lags, copied, end), copied, copied, end, stride_,
                               s);
        }
    }

    // The sums of lag k so far: Σy, Σy², Σxy.
    void lag(size_t k, double& sy, double& syy, double& sxy) const {
        const double* s = sums_ + 3 * (k / kQuickBlock) * kQuickBlock + k % kQuickBlock;
        sy = s[0];
        syy = s[kQuickBlock];
        sxy = s[2 * kQuickBlock];
    }

  private:
    // The values block b's lags (`lags`: y from its first) read at the points p in
    // [first, end), lag k at copy[p − first + k]: zeros for lags past the last.
    const float* copyOfLags(size_t b, const float* lags, size_t first, size_t end) {
        std::vector<float>& copy = *lagged_;
        copy.assign(end - first + kQuickBlock, 0.0f);
        const size_t inBlock = std::min(kQuickBlock, lags_ - b * kQuickBlock);
        for (size_t p = first; p < end; p += stride_)
            for (size_t k = 0; k < inBlock; ++k) copy[p - first + k] = lags[p + k * lagStep_];
        return copy.data();
    }

    const float* x_;
    const float* y_; // y from the first lag
    size_t count_, stride_, lagStep_, lags_, blocks_;
    size_t span_;            // values of y read by the lags
    double* sums_ = nullptr; // per block: Σy, Σy², Σxy of each of its lags
    std::vector<float>* lagged_ = nullptr;
};

// The most a lag can correlate over all n points, from its sums over the first m (sx, sxx:
// those of x over them; xVariance: x's over all): with u and v the standardized sides over all
// points, r = 1 − Σ(u − v)²/2n, and over the first m the squared distance of u from any a·y + b
// with a ≥ 0 is at least their share φ of x's variance times (1 − r⁺²) of the m points' own
// correlation r: so r ≤ 1 − φ(1 − r⁺²)/2. 1 (no bound) where a side is flat or its mean
// outweighs its spread.
double reachable(double sy, double syy, double sxy, double sx, double sxx, double m,
                 double xVariance) {
    const double vx = sxx - sx * sx / m, vy = syy - sy * sy / m;
    if (!(vx > kFlat) || !(vy > kFlat) || !(xVariance > kFlat)) return 1.0;
    if (sxx > kMostSquaresPerVariance * vx || syy > kMostSquaresPerVariance * vy) return 1.0;
    const double r = std::max(0.0, (sxy - sx * sy / m) / std::sqrt(vx * vy));
    return 1.0 - vx / xVariance * (1.0 - std::min(1.0, r * r)) / 2.0;
}

// The sums of x[i·stride] for i in [from, to), in four interleaved chains: faster than one, and
// exact enough for bounds with a margin (not for correlations, which keep sideSums' order).
void addQuickly(const float* x, size_t from, size_t to, size_t stride, double& sum,
                double& squares) {
    double s[4] = {0, 0, 0, 0}, q[4] = {0, 0, 0, 0};
    size_t i = from;
    for (; i + 4 <= to; i += 4)
        for (size_t c = 0; c < 4; ++c) {
            const double a = x[(i + c) * stride];
            s[c] += a;
            q[c] += a * a;
        }
    for (; i < to; ++i) {
        const double a = x[i * stride];
        s[0] += a;
        q[0] += a * a;
    }
    sum += (s[0] + s[1]) + (s[2] + s[3]);
    squares += (q[0] + q[1]) + (q[2] + q[3]);
}

// addQuickly for every third of x's `count` values: the values along x in rows of 24, eight side
// by side in single precision (as the give-up sums, by chunks), the rows' values of the points
// kept; the last points, whose row would read past x, one by one.
using EightFloats = float __attribute__((vector_size(32)));
constexpr size_t kThirdsRow = 24;

QB_ALWAYS_INLINE void addEveryThirdIn(const float* x, size_t count, size_t from, size_t to,
                                      double& sum, double& squares) {
    const float* v = x + 3 * from;
    const size_t values = 3 * (to - from), inRows = std::min(values, count - 3 * from);
    size_t i = 0;
    while (i + kThirdsRow <= inRows) {
        const size_t rows = std::min(kQuickChunk, (inRows - i) / kThirdsRow);
        EightFloats s[3] = {}, q[3] = {};
        for (size_t r = 0; r < rows; ++r, i += kThirdsRow)
            for (size_t c = 0; c < 3; ++c) {
                EightFloats y;
                std::memcpy(&y, v + i + 8 * c, sizeof y);
                s[c] += y;
                q[c] += y * y;
            }
        for (size_t c = 0; c < 3; ++c)
            for (size_t j = (3 - 8 * c % 3) % 3; j < 8; j += 3) {
                sum += s[c][j];
                squares += q[c][j];
            }
    }
    for (; i < values; i += 3) {
        const double a = v[i];
        sum += a;
        squares += a * a;
    }
}

QB_WIDE_REGISTERS void addEveryThirdWide(const float* x, size_t count, size_t from, size_t to,
                                         double& sum, double& squares) {
    addEveryThirdIn(x, count, from, to, sum, squares);
}

// addQuickly over x's `count` values, faster for every third.
void addSideQuickly(const float* x, size_t count, size_t from, size_t to, size_t stride,
                    double& sum, double& squares) {
    if (stride != 3)
        addQuickly(x, from, to, stride, sum, squares);
    else if (hasWideRegisters())
        addEveryThirdWide(x, count, from, to, sum, squares);
    else
        addEveryThirdIn(x, count, from, to, sum, squares);
}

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

bool correlationsAtLagsReaching(const float* x, const float* y, size_t count, size_t stride,
                                ptrdiff_t firstLag, size_t lagStep, size_t lags, double least,
                                double* out) {
    if (lags == 0) return false;
    if (count == 0 || stride == 0 || lagStep == 0 || count <= stride) {
        correlationsAtLags(sideSums(x, count, stride), x, y, count, stride, firstLag, lagStep, lags,
                           out);
        return true;
    }
    const size_t points = (count + stride - 1) / stride;
    double xVariance = 0.0;
    {
        double sum = 0.0, squares = 0.0;
        addSideQuickly(x, count, 0, points, stride, sum, squares);
        xVariance = squares - sum * sum / static_cast<double>(points);
    }
    QuickLagSums sums(x, y, count, stride, firstLag, lagStep, lags);
    double sx = 0.0, sxx = 0.0;
    const size_t look = std::max<size_t>(1, points / kLooks + 1);
    for (size_t from = 0; from < points;) {
        const size_t to = std::min(from + look, points);
        sums.add(from, to);
        addSideQuickly(x, count, from, to, stride, sx, sxx);
        from = to;
        if (from >= points) break;
        bool any = false;
        for (size_t k = 0; k < lags && !any; ++k) {
            double sy, syy, sxy;
            sums.lag(k, sy, syy, sxy);
            any = reachable(sy, syy, sxy, sx, sxx, static_cast<double>(from), xVariance) >=
                  least - kOutOfReachMargin;
        }
        if (!any) return false;
    }
    correlationsAtLags(sideSums(x, count, stride), x, y, count, stride, firstLag, lagStep, lags,
                       out);
    return true;
}

} // namespace quillbarrow::scan
