/*
 * Checks a clipboard block against the expected shape, then locates each channel's samples inside
 * it without copying.
 */
#include "bridge/qb_pcm_block.h"

std::optional<std::vector<const float*>> qbClipboardChannels(const QBData& block, uint64_t frames,
                                                             uint32_t channels) {
    if (block.size() < kQBPcmHeaderBytes) return std::nullopt;
    const QBPcmHeader header = qbReadPcmHeader(block.data());
    if (header.frames != frames || header.channels != channels ||
        block.size() < kQBPcmHeaderBytes + 4 * header.channels * header.frames)
        return std::nullopt;
    const auto* first = reinterpret_cast<const float*>(block.data() + kQBPcmHeaderBytes);
    std::vector<const float*> starts;
    // Channels lie back to back: 2 channels of 1000 frames start at samples 0 and 1000.
    for (uint32_t c = 0; c < header.channels; ++c) starts.push_back(first + c * header.frames);
    return starts;
}
