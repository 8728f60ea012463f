#pragma once

#include <cstdint>

namespace morrowdale {

// A closed stretch of 64-bit sample frames: both ends belong to it. Used where a stretch of audio
// is named by its first and last frame (an analysed region, a highlighted range).
struct ClosedFrameRange {
    int64_t lowerBound = 0;
    int64_t upperBound = 0;

    bool contains(int64_t frame) const { return lowerBound <= frame && frame <= upperBound; }
    bool operator==(const ClosedFrameRange&) const = default;
};

} // namespace morrowdale
