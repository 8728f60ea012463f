#include "scan/loop/strided_correlation.h"
#include "analysis/wide_doubles.h"
#include "scan/loop/strided_sums.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace quillbarrow::scan {

using namespace strided;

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

} // namespace quillbarrow::scan
