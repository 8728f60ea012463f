#include "repair/preview_block.h"

#include "pcm_block.h"

namespace quillbarrow::repair {

QBData packPreviewBlock(const PlanarChannels& preview, uint32_t sampleRate) {
    const uint64_t frames = preview.empty() ? 0 : preview.front().size();
    return interleavedPcmBlock(preview, sampleRate, 0, frames);
}

} // namespace quillbarrow::repair
