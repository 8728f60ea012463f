#pragma once

#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

namespace quillbarrow::scan {

// Pearson correlation of two equally long series; none when either is flat (a stretch without
// onsets, a profile that says nothing).
inline std::optional<double> pearson(const std::vector<double>& x, const std::vector<double>& y) {
    const double n = static_cast<double>(x.size());
    double sx = 0.0, sy = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        sx += x[i], sy += y[i];
        sxx += x[i] * x[i], syy += y[i] * y[i], sxy += x[i] * y[i];
    }
    const double vx = sxx - sx * sx / n, vy = syy - sy * sy / n;
    if (!(vx > 0.0) || !(vy > 0.0)) return std::nullopt;
    return (sxy - sx * sy / n) / std::sqrt(vx * vy);
}

} // namespace quillbarrow::scan
