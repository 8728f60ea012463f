#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quillbarrow::decode {

// The fixed block size a FLAC stream's STREAMINFO block (34 bytes, as FFmpeg keeps it, or behind
// "fLaC" and a block header) states: its smallest and largest block sizes when they agree, none
// otherwise (a stream of variable block sizes numbers its frames by sample instead).
std::optional<uint32_t> flacFixedBlockSize(const uint8_t* streamInfo, size_t size);

// The number of the first sample of the FLAC frame whose header begins at `data`: the header's
// sample number in a stream of variable block sizes, its frame number × `fixedBlockSize` in a
// stream of fixed ones. None when `data` does not begin with a frame header or its number is
// malformed, or for a fixed-size frame without a known block size.
std::optional<uint64_t> flacFrameStart(const uint8_t* data, size_t size,
                                       std::optional<uint32_t> fixedBlockSize);

} // namespace quillbarrow::decode
