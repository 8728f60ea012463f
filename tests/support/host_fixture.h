#pragma once

// A QBHost with a generated file opened in it, for tests of the bridge methods.

#include "bridge/qb_host.h"
#include "support/host_error.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

namespace testaudio {

// Writes `channels` as a float WAV into a private folder and opens it in `host`.
inline void openInHost(QBHost& host, const TempDir& dir, const PlanarChannels& channels,
                       uint32_t rate, const std::string& name = "in.wav") {
    const std::string path = dir.file(name);
    writeWav(path, channels, rate, WavFormat::Float);
    QBError error;
    ASSERT_TRUE(keepError(host.openURL(path), error)) << error.message;
}

// A ramp per channel (channel c, frame i -> (c + 1) * 0.001 * (i % 500)) that makes every
// frame and channel recognisable after an edit.
inline PlanarChannels ramp(size_t frames, int channels = 2) {
    PlanarChannels out(static_cast<size_t>(channels), std::vector<float>(frames));
    for (size_t c = 0; c < out.size(); ++c)
        for (size_t i = 0; i < frames; ++i)
            out[c][i] = static_cast<float>(c + 1) * 0.001f * static_cast<float>(i % 500);
    return out;
}

} // namespace testaudio
