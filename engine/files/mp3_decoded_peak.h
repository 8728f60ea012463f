#pragma once

#include <optional>
#include <string>

namespace quillbarrow::mp3 {

// The true peak, linear, of the audio file at `path` as a meter reads what was written: decoded
// by the system decoder (FFmpeg, which recognises the file by its content, whatever its name)
// and read as libebur128 reads it (metrics::truePeak). None when it cannot be decoded.
std::optional<float> decodedTruePeak(const std::string& path);

} // namespace quillbarrow::mp3
