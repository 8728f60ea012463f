#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillbarrow::decode {

// A decoded file: its own sample rate and planar float channels of equal length.
struct DecodedAudio {
    uint32_t sampleRate = 0;
    std::vector<std::vector<float>> channels;
};

// Arrays already in `out.channels` are reused for the decoded samples (their contents are
// discarded), so a caller may hand in audio it is about to replace.
//
// The entry point: the system decoder (FFmpeg) first, then the libsndfile reader chosen by the
// file's extension ("wav", "mp3", "flac"). The error text is written only when given.
bool loadAudioFile(const std::string& path, DecodedAudio& out, std::string* error = nullptr);

// The system-decoder path alone (FFmpeg: every format it knows).
bool loadAudioFileAVF(const std::string& path, DecodedAudio& out, std::string* error = nullptr);

} // namespace quillbarrow::decode
