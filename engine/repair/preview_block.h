#pragma once

#include "audio_graph.h"
#include "qb_values.h"

#include <cstdint>

namespace quillbarrow::repair {

// Packs the channels of a fix preview as a PCM exchange block: the 16-byte header (channel
// count, sample rate, frame count) and the samples interleaved frame by frame. The frame count
// is the length of the first channel, 0 without channels.
QBData packPreviewBlock(const PlanarChannels& preview, uint32_t sampleRate);

} // namespace quillbarrow::repair
