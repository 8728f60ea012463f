#pragma once

#include "model/audio_graph.h"
#include "model/expected.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillbarrow {

// Converts planar float channels from one sample rate to another in one call, at high quality
// (band-limited, libsoxr). Stateless and safe to call from several threads at once.
//
// Equal rates give a copy of the input. The result has the input's channel count and about
// targetRate ÷ sourceRate × F frames per channel (F = the first channel's length), never more
// than that rounded plus 64. Fails (invalidArgument) with the reason ("resamplePCM: empty input
// or zero rate" for a zero rate or no channel).
Expected<PlanarChannels> resamplePCM(const PlanarChannels& channels, uint32_t sourceRate,
                                     uint32_t targetRate);

// The same conversion read straight from views into existing arrays, so a caller converting a
// range of a longer signal needs no copy of it. F is the first view's length; a shorter view is
// read as if padded with silence.
Expected<PlanarChannels> resampleViews(const std::vector<std::span<const float>>& channels,
                                       uint32_t sourceRate, uint32_t targetRate);

// The same conversion as resampleViews of equally long views, delivered in order a block at a
// time, so a caller that writes the result out never holds all of it: a converter per channel,
// each fed the views in the same input blocks, so every sample equals resampleViews' and the
// stream ends where its result does. (A view shorter than the first ends its channel early
// instead of being padded; the stream then ends with it.) The views must outlive the object and
// stay unchanged while it is in use. Not safe for concurrent use; read() converts the channels of
// one block on parallel threads.
class StreamingResampler {
  public:
    // Fails with the converter's message when a converter cannot be made or the arguments are
    // unusable (no channel, a zero rate).
    static Expected<std::unique_ptr<StreamingResampler>>
    create(std::vector<std::span<const float>> channels, uint32_t sourceRate, uint32_t targetRate);
    ~StreamingResampler();
    StreamingResampler(const StreamingResampler&) = delete;
    StreamingResampler& operator=(const StreamingResampler&) = delete;

    // The expected frame count per channel: the actual stream may end a frame earlier or later.
    uint64_t expectedFrames() const { return expected_; }

    // Up to `count` further frames of every channel into out[c][0 … count); the number given,
    // equal for all channels, 0 once the stream has ended; the reason on a failure.
    Expected<size_t> read(size_t count, const std::vector<float*>& out);

  private:
    struct Channel;
    StreamingResampler() = default;
    std::vector<std::unique_ptr<Channel>> channels_;
    uint64_t expected_ = 0;
    bool ended_ = false;
};

} // namespace quillbarrow
