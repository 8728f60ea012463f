#include "playback/downmix.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace morrowdale {

namespace {

constexpr float kMinus3dB = 0.70710678f;

struct SideGains {
    float left;
    float right;
};

// Speaker positions in the order of multichannel files (WAVE channel-mask order).
constexpr std::array<SideGains, 18> kPositions{{
    {1.0f, 0.0f},           // front left
    {0.0f, 1.0f},           // front right
    {kMinus3dB, kMinus3dB}, // front centre
    {0.0f, 0.0f},           // low-frequency effects
    {kMinus3dB, 0.0f},      // back left
    {0.0f, kMinus3dB},      // back right
    {1.0f, 0.0f},           // front left of centre
    {0.0f, 1.0f},           // front right of centre
    {0.5f, 0.5f},           // back centre
    {kMinus3dB, 0.0f},      // side left
    {0.0f, kMinus3dB},      // side right
    {kMinus3dB, kMinus3dB}, // top centre
    {kMinus3dB, 0.0f},      // top front left
    {0.5f, 0.5f},           // top front centre
    {0.0f, kMinus3dB},      // top front right
    {kMinus3dB, 0.0f},      // top back left
    {0.5f, 0.5f},           // top back centre
    {0.0f, kMinus3dB},      // top back right
}};

} // namespace

std::vector<float> downmixGains(int sourceChannels) {
    if (sourceChannels <= 0) return {};
    if (sourceChannels == 1) return {1.0f, 1.0f};
    if (sourceChannels == 2) return {1.0f, 0.0f, 0.0f, 1.0f};
    std::vector<float> gains(2 * static_cast<size_t>(sourceChannels));
    double left = 0.0, right = 0.0;
    for (int c = 0; c < sourceChannels; ++c) {
        // Channels beyond the named positions alternate between the sides.
        const SideGains g = c < static_cast<int>(kPositions.size()) ? kPositions[c]
                            : c % 2 == 0                            ? SideGains{kMinus3dB, 0.0f}
                                                                    : SideGains{0.0f, kMinus3dB};
        gains[2 * c] = g.left;
        gains[2 * c + 1] = g.right;
        left += g.left;
        right += g.right;
    }
    const float scale = static_cast<float>(1.0 / std::max(left, right));
    for (float& g : gains) g *= scale;
    return gains;
}

void renderInterleaved(const PlanarSource& source, int64_t from, int64_t count, float* out,
                       int outChannels) noexcept {
    const float* s0 = source.channel(0) + from;
    if (source.channels == 1) {
        if (outChannels == 2)
            for (int64_t i = 0; i < count; ++i) out[2 * i] = out[2 * i + 1] = s0[i];
        else
            std::copy(s0, s0 + count, out);
        return;
    }
    if (source.channels == 2) {
        const float* s1 = source.channel(1) + from;
        if (outChannels == 2)
            for (int64_t i = 0; i < count; ++i) {
                out[2 * i] = s0[i];
                out[2 * i + 1] = s1[i];
            }
        else
            for (int64_t i = 0; i < count; ++i) out[i] = 0.5f * (s0[i] + s1[i]);
        return;
    }
    for (int64_t i = 0; i < count; ++i) {
        float left = 0.0f, right = 0.0f;
        for (int c = 0; c < source.channels; ++c) {
            const float s = source.channel(c)[from + i];
            left += source.gains[2 * c] * s;
            right += source.gains[2 * c + 1] * s;
        }
        if (outChannels == 2) {
            out[2 * i] = left;
            out[2 * i + 1] = right;
        } else {
            out[i] = 0.5f * (left + right);
        }
    }
}

} // namespace morrowdale
