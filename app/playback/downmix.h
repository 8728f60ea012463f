#pragma once

#include <cstdint>
#include <vector>

namespace morrowdale {

// How each channel of the loaded audio reaches a stereo output: a left and a right gain per
// source channel, interleaved (gains[2c] left, gains[2c + 1] right).
//
// Mono plays on both sides and stereo as it is. More channels are taken in the usual file order
// (front left, front right, centre, LFE, back left, back right, front left/right of centre, back
// centre, side left, side right, then the height channels): centre and back centre go to both
// sides at −3 dB, surrounds to their own side at −3 dB, the LFE is left out, and both sides are
// scaled so that a full-scale signal in every channel cannot clip.
std::vector<float> downmixGains(int sourceChannels);

// The planar source as read by the output: `channels` arrays `stride` floats apart, or, when
// `channelPointers` is set, the arrays it names (the engine's own channels).
struct PlanarSource {
    const float* samples = nullptr;
    int64_t stride = 0;
    int channels = 0;
    const float* gains = nullptr; // downmixGains(channels)
    const float* const* channelPointers = nullptr;

    const float* channel(int c) const {
        return channelPointers ? channelPointers[c] : samples + c * stride;
    }
};

// Writes frames [from, from + count) of `source` to `out`, interleaved for `outChannels` (1 or
// 2; a mono output gets the average of both sides). Allocates nothing and takes no lock: the
// audio callback runs it.
void renderInterleaved(const PlanarSource& source, int64_t from, int64_t count, float* out,
                       int outChannels) noexcept;

} // namespace morrowdale
