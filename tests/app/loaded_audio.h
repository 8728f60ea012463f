#pragma once
// What the edit and project tests share: a state that has opened a generated file, the engine's
// audio read back sample by sample, and waiting for an audio operation to end.
#include "app_environment_fixture.h"
#include "support/await_future.h"

#include "host/host_bridge.h"
#include "playback/playback_engine.h"

#include <gtest/gtest.h>

#include <cstring>

namespace apptest {

// The engine's current audio as planar channels (from its PCM exchange block).
inline testaudio::PlanarChannels engineChannels(morrowdale::AppEnvironment& state) {
    const auto block = await(state.hostBridge().currentPCM());
    if (!block) return {};
    const auto& bytes = *block.value();
    int32_t channels = 0;
    int64_t frames = 0;
    std::memcpy(&channels, bytes.data(), 4);
    std::memcpy(&frames, bytes.data() + 8, 8);
    testaudio::PlanarChannels out(size_t(channels), std::vector<float>(size_t(frames), 0.0f));
    const auto* samples = reinterpret_cast<const float*>(bytes.data() + 16);
    for (int64_t f = 0; f < frames; ++f)
        for (int32_t c = 0; c < channels; ++c)
            out[size_t(c)][size_t(f)] = samples[f * channels + c];
    return out;
}

// What the player would play, channel by channel, as long as the player takes the audio to be:
// its own buffer, or the engine's audio it reads.
inline testaudio::PlanarChannels playerChannels(const morrowdale::PlaybackEngine& player) {
    testaudio::PlanarChannels out;
    if (const morrowdale::PreparedPlayback* p = player.masterBuffer()) {
        for (int c = 0; c < p->channelCount(); ++c)
            out.emplace_back(p->channel(c), p->channel(c) + p->frames());
        return out;
    }
    if (const quillbarrow::SharedAudioView* view = player.sharedAudio())
        view->read([&](const float* const* channels, int count, int64_t frames) {
            const int64_t shown = std::min(frames, player.totalFrames());
            for (int c = 0; c < count; ++c) out.emplace_back(channels[c], channels[c] + shown);
        });
    return out;
}

// Opens `path` and waits for the open and its background tasks.
inline bool openAndSettle(morrowdale::AppEnvironment& state, const std::string& path) {
    return apptest::started(state.opening().open(QString::fromStdString(path))) && settle(state) &&
           state.document().audio().has_value() && state.document().waveform().has_value();
}

// Waits until the state's flows have ended and the busy state is idle again.
inline bool idle(const morrowdale::AppEnvironment& state) {
    return settle(state) && waitUntil([&] { return state.document().audioBusy().isIdle(); });
}

// `channels` without frames [lo, hi).
inline testaudio::PlanarChannels without(testaudio::PlanarChannels channels, int64_t lo,
                                         int64_t hi) {
    for (auto& c : channels) c.erase(c.begin() + lo, c.begin() + hi);
    return channels;
}

// `channels` with frames [lo, hi) of `clip` inserted at `at`.
inline testaudio::PlanarChannels inserted(testaudio::PlanarChannels channels,
                                          const testaudio::PlanarChannels& clip, int64_t lo,
                                          int64_t hi, int64_t at) {
    for (size_t c = 0; c < channels.size(); ++c)
        channels[c].insert(channels[c].begin() + at, clip[c].begin() + lo, clip[c].begin() + hi);
    return channels;
}

} // namespace apptest
