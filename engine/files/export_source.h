#pragma once

#include "model/audio_graph.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillbarrow {

// The frames an export reads, shared by the WAV and MP3 writers: a frame range of the audio
// model, converted to another sample rate when the export asks for one, and mixed to the
// output's channel count on the way out.
//
// Range rule: [min(start, N), min(end, N)) when start < end, otherwise the whole audio (so 0, 0
// means everything). Without a rate change the source reads the audio model in place; with one
// it holds the converted range only (the range itself is never copied). The audio model must
// stay unchanged while the source is in use.
class ExportSource {
  public:
    // Fails only when the conversion fails, with the converter's message in *error.
    bool prepare(const AudioGraph& audio, uint64_t startFrame, uint64_t endFrame,
                 uint32_t targetSampleRate, std::string* error);

    uint64_t frameCount() const { return frames_; }
    uint32_t sampleRate() const { return rate_; }
    size_t channelCount() const { return channels_.size(); }

    // Writes `count` frames from `frame` on, interleaved, as `outChannels` channels: one channel
    // is the mean of all source channels (summed in order in single precision, then divided by
    // their count); two are source channels 0 and 1 (0 twice for a mono source); any other
    // count takes the source channels in order.
    void interleave(uint64_t frame, size_t count, size_t outChannels, float* out) const;

  private:
    std::vector<const float*> channels_;
    PlanarChannels converted_;
    uint64_t frames_ = 0;
    uint32_t rate_ = 0;
};

} // namespace quillbarrow
