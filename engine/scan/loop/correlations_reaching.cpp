#include "analysis/wide_doubles.h"
#include "scan/loop/strided_correlation.h"
#include "scan/loop/strided_sums.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

// The correlations at several lags given up on part of their points once no lag can reach the
// least asked for: single-precision sums and a bound on what the remaining points can add.
namespace quillbarrow::scan {

using namespace strided;

namespace {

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
