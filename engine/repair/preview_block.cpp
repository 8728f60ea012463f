/*
 * Passes the whole preview to interleavedPcmBlock, testing for an empty channel list before
 * front() is called.
 */
#include "repair/preview_block.h"

#include "model/pcm_block.h"

namespace quillbarrow::repair {

std::vector<uint8_t> packPreviewBlock(const PlanarChannels& preview, uint32_t sampleRate) {
    const uint64_t frames = preview.empty() ? 0 : preview.front().size();
    return interleavedPcmBlock(preview, sampleRate, 0, frames);
}

} // namespace quillbarrow::repair
