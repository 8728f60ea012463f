#pragma once

#include <cstdint>

namespace morrowdale {

// A position in the audio, counted in sample frames from its start.
using Frame = int64_t;

// A stretch of frames [start, end): `start` belongs to it, `end` is the first frame after it.
// Every stretch of audio the application names (a cut, a flag, a highlighted or analysed region)
// is one of these, so a length is always end − start.
struct FrameRange {
    Frame start = 0;
    Frame end = 0;

    Frame length() const { return end - start; }
    bool empty() const { return end <= start; }
    bool contains(Frame frame) const { return start <= frame && frame < end; }
    bool operator==(const FrameRange&) const = default;
};

// Seconds ↔ frames, the one conversion every layer uses. `framesAt` rounds halves away from zero
// and holds the result to the 64-bit range (NaN gives 0); `secondsAt` gives 0 for a rate ≤ 0.
Frame framesAt(double seconds, int64_t sampleRate);
double secondsAt(Frame frame, int64_t sampleRate);

} // namespace morrowdale
