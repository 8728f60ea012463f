#pragma once

#include <cstdint>

namespace quillbarrow::repair {

// The linear crossfade shared by the cut, the repeat insert and their previews. An edit and its
// preview compute every faded sample through these two functions, so the preview is the edit's
// result bit for bit.

// Effective fade of one join: `length` frames in all, `before` of them ahead of the join point.
struct JoinFade {
    int64_t length = 0;
    int64_t before = 0;
};

inline JoinFade joinFade(int64_t length) {
    return {length, length / 2};
}

// Weight of the incoming audio at fade frame j of `length`: 0 … 1, and 1 for a one-frame fade.
inline double fadeWeight(int64_t j, int64_t length) {
    return length == 1 ? 1.0 : static_cast<double>(j) / static_cast<double>(length - 1);
}

// outgoing × (1 − w) + w × incoming, in double precision, stored as a float.
inline float crossfadeSample(float outgoing, float incoming, double w) {
    return static_cast<float>(static_cast<double>(outgoing) * (1.0 - w) +
                              w * static_cast<double>(incoming));
}

} // namespace quillbarrow::repair
