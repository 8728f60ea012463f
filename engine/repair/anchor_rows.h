#pragma once

// The feature rows every step of the anchor search reads: their rate, whether a window fits in
// the mix and how alike a window of the mix and one of the recording are.

#include "analysis/join_measures.h"

#include <cmath>
#include <cstdint>
#include <span>

namespace quillbarrow::repair {

inline constexpr double kRowsPerSecond = 25.0;

// Whether a hint was given (an absent one is negative).
inline bool given(double hint) {
    return hint >= 0.0;
}

inline double score(std::span<const BandTriple> mix, std::span<const BandTriple> rec,
                    int64_t mixRow, int64_t clipRow, int32_t rows, int32_t stride, double speed) {
    return threeBandSimilarity(mix, rec, static_cast<int32_t>(mixRow),
                               static_cast<int32_t>(clipRow), rows, stride, speed);
}

// Whether a window of `rows` recording rows at `speed` starting at mix row i fits in the mix.
inline bool fits(int64_t i, double speed, int32_t rows, int64_t mixRows) {
    return i >= 0 && static_cast<int64_t>(std::ceil(speed * rows)) + i < mixRows;
}

} // namespace quillbarrow::repair
