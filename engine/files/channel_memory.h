#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillbarrow::decode {

// Gives each of `count` channels `frames` samples (zero), keeping memory handed in where it is
// enough, with room reserved for edits that lengthen the mix. The fresh pages are mapped in on up
// to `threads` threads first: for an hour of audio the first touch of fresh pages costs more than
// decoding a plain file into them. Throws std::bad_alloc when the memory cannot be had.
void sizeChannels(std::vector<std::vector<float>>& channels, size_t count, uint64_t frames,
                  unsigned threads);

} // namespace quillbarrow::decode
