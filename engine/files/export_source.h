#pragma once

#include "model/audio_graph.h"
#include "model/resample.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillbarrow {

// Target sample rates an export may ask for (0 keeps the audio's own rate): what the writers'
// formats and the converter sensibly serve. A rate far outside makes files and conversion
// arrays of gigabytes from a second of audio.
inline constexpr uint32_t kMinExportSampleRate = 8000;
inline constexpr uint32_t kMaxExportSampleRate = 768000;

// The refusal of a target rate outside those bounds, naming it; nothing for 0 or a rate inside.
std::optional<std::string> exportRateProblem(uint32_t targetSampleRate);

// The frames an export reads, shared by the WAV and MP3 writers: a frame range of the audio
// model, converted to another sample rate when the export asks for one, and mixed to the
// output's channel count on the way out. The writers read it front to back.
//
// Range rule: [min(start, N), min(end, N)) when start < end, otherwise the whole audio (so 0, 0
// means everything). Without a rate change the source reads the audio model in place; with one
// it converts a block at a time as the writer asks (StreamingResampler), so an export holds a
// few blocks of converted audio, never the whole range. The audio model must stay unchanged
// while the source is in use.
class ExportSource {
  public:
    // The frame count an export of the range at the target rate will have, known before anything
    // is converted (the converter's own count may differ by a few frames).
    static uint64_t plannedFrames(const AudioGraph& audio, uint64_t startFrame, uint64_t endFrame,
                                  uint32_t targetSampleRate);

    // Fails when the target rate is refused or a converter cannot be made, with the reason.
    Expected<void> prepare(const AudioGraph& audio, uint64_t startFrame, uint64_t endFrame,
                           uint32_t targetSampleRate);

    // The frames the export will hold: exact without a rate change; with one, the planned
    // count, which the converted stream may miss by a frame.
    uint64_t frameCount() const { return frames_; }
    uint32_t sampleRate() const { return rate_; }
    size_t channelCount() const { return sourceChannels_; }

    // Writes the next frames, at most `count`, interleaved as `outChannels` channels: one
    // channel is the mean of all source channels (summed in order in single precision, then
    // divided by their count); two are source channels 0 and 1 (0 twice for a mono source); any
    // other count takes the source channels in order. Returns how many frames were written, 0
    // once the source is exhausted; the reason when the conversion fails.
    Expected<size_t> read(size_t count, size_t outChannels, float* out);

  private:
    void interleave(const std::vector<const float*>& channels, size_t count, size_t outChannels,
                    float* out) const;

    std::vector<const float*> inPlace_; // the range's channels, read where they are
    std::unique_ptr<StreamingResampler> stream_;
    PlanarChannels block_; // the converted block being handed out
    size_t blockFrames_ = 0, blockRead_ = 0;
    uint64_t position_ = 0; // frames handed out
    uint64_t frames_ = 0;
    uint32_t rate_ = 0;
    size_t sourceChannels_ = 0;
};

} // namespace quillbarrow
