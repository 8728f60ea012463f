#pragma once

#include "bridge/qb_values.h"
#include "model/pcm_block.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The blocks of samples QBHost hands out: a 16-byte header (channels, sample rate, frames, in
// native byte order), then native float32 samples: interleaved in a PCM exchange block
// (currentPCMInterleavedFloat32, the previews), each channel in turn in a clipboard block
// (copyFramesFrom).

inline constexpr size_t kQBPcmHeaderBytes = quillbarrow::kPcmHeaderBytes;
using QBPcmHeader = quillbarrow::PcmHeader;

// The header at the start of a block at least kQBPcmHeaderBytes long.
inline QBPcmHeader qbReadPcmHeader(const uint8_t* block) {
    return quillbarrow::readPcmHeader(block);
}

// The start of each channel's samples in a clipboard block, pointing into `block`; none unless
// it holds exactly `frames` frames of `channels` channels, all its samples present.
std::optional<std::vector<const float*>> qbClipboardChannels(const QBData& block, uint64_t frames,
                                                             uint32_t channels);
