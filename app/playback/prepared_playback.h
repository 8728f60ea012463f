#pragma once

#include "playback/playback_error.h"

#include "base/engine_values.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace morrowdale {

// The audio handed to PlaybackEngine::load: planar 32-bit float channels, every channel of the
// source kept (the output mixes more than two down), with their frame count and sample rate.
// Made from the engine's PCM exchange block, or allocated silent for a caller that fills it
// channel by channel (through channel(c)) before loading it. Move-only; one allocation holds all
// channels, so a removal shortens it in place and never reallocates.
class PreparedPlayback {
  public:
    // More channels than this are refused as an unsupported format.
    static constexpr uint32_t kMaxChannels = 64;

    // Reads a PCM exchange block: uint32 channels, uint32 sample rate, int64 frames (host byte
    // order), then the interleaved float samples. Bytes past the samples are ignored.
    static PlaybackResult<PreparedPlayback> fromPCMBlock(const uint8_t* data, size_t size);
    static PlaybackResult<PreparedPlayback> fromPCMBlock(const QBData& block);
    static PlaybackResult<PreparedPlayback> fromPCMBlock(const ByteBlock& block);
    // `channels` × `frames` of silence at `sampleRate`, with room for `spareFrames` more per
    // channel (reserved, not touched until an edit that lengthens the audio uses it).
    static PlaybackResult<PreparedPlayback> allocate(uint32_t channels, int64_t frames,
                                                     double sampleRate, int64_t spareFrames = 0);

    PreparedPlayback(PreparedPlayback&&) noexcept = default;
    PreparedPlayback& operator=(PreparedPlayback&&) noexcept = default;

    int channelCount() const { return channels_; }
    int64_t frames() const { return frames_; }
    double sampleRate() const { return sampleRate_; }
    // The samples of channel c, frames() long.
    float* channel(int c) { return samples_.get() + c * capacity_; }
    const float* channel(int c) const { return samples_.get() + c * capacity_; }
    // Distance in floats from one channel's samples to the next's.
    int64_t channelStride() const { return capacity_; }

    // Removes frames [start, end) of every channel by moving the tails down in place. The range
    // must lie within 0…frames().
    void removeFrames(int64_t start, int64_t end);
    // Replaces frames [start, end) of every channel c with `count` frames from samples[c], moving
    // the tails in place (samples may be null when count is 0). False, changing nothing, when the
    // range does not lie within 0…frames() or the result would not fit in the room the buffer
    // was made with (a removal leaves that room behind).
    bool replaceFrames(int64_t start, int64_t end, const float* const* samples, int64_t count);

  private:
    struct Free {
        void operator()(float* p) const { std::free(p); }
    };
    PreparedPlayback(int channels, int64_t frames, double sampleRate,
                     std::unique_ptr<float[], Free>);

    std::unique_ptr<float[], Free> samples_;
    int channels_ = 0;
    int64_t frames_ = 0;
    int64_t capacity_ = 0;
    double sampleRate_ = 0.0;
};

} // namespace morrowdale
