#pragma once

#include "files/export_tags.h"
#include "model/audio_graph.h"

#include <cstdint>
#include <functional>
#include <string>

namespace quillbarrow::wav {

// Sample format of the written file.
enum class BitDepth : uint8_t {
    Int16 = 0,   // 16-bit integer PCM
    Int24 = 1,   // 24-bit integer PCM
    Float32 = 2, // 32-bit IEEE float
};

// Output channel layout; shared with the MP3 writer.
enum class ChannelMode : uint8_t {
    Source = 0, // the source's channels
    Mono = 1,   // the mean of all channels
    Stereo = 2, // channels 0 and 1 (channel 0 twice for a mono source)
};

// Receives the written fraction 0 … 1: after every chunk, then 1.0 at the end.
using Progress = std::function<void(double)>;

// Writes frames [startFrame, endFrame) of `audio` to a RIFF WAVE file at `path`. When
// startFrame is not below endFrame the whole audio is written; a range past the end is cut to
// it. A non-zero targetSampleRate that differs from the audio's rate converts the range first.
// Samples are clamped to −1 … 1 and rounded to nearest (ties to even) at ×32767 or ×8388607, so
// −1.0 never becomes the most negative integer; float files hold the samples unchanged. The
// tags' texts go into a LIST/INFO chunk when any is non-empty (the artwork is not written).
//
// The file appears only when it is complete: it is written to a temporary file beside `path`
// and renamed over it at the end, so a failure leaves any earlier file at `path` untouched.
// Fails (exportFailed) with the reason. Files that would exceed the 4 GiB limit of a RIFF header
// fail before anything is written.
Expected<void> writeWAV(const AudioGraph& audio, const std::string& path, BitDepth bitDepth,
                        ChannelMode channelMode, const Progress& progress, uint64_t startFrame,
                        uint64_t endFrame, uint32_t targetSampleRate, const ExportTags* tags);

// The whole audio as 24-bit PCM with the source's channels, at its own rate, without tags.
Expected<void> writeWAV24(const AudioGraph& audio, const std::string& path);

} // namespace quillbarrow::wav
