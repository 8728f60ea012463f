#pragma once

#include "model/audio_graph.h"

#include <cstdint>
#include <vector>

namespace quillbarrow::repair {

// Packs the channels of a fix preview as a PCM exchange block: the 16-byte header (channel
// count, sample rate, frame count) and the samples interleaved frame by frame. The frame count
// is the length of the first channel, 0 without channels.
std::vector<uint8_t> packPreviewBlock(const PlanarChannels& preview, uint32_t sampleRate);

} // namespace quillbarrow::repair
