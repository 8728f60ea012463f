#include "model/pcm_block.h"

namespace quillbarrow {

std::vector<uint8_t> interleavedPcmBlock(const PlanarChannels& channels, uint32_t sampleRate,
                                         uint64_t from, uint64_t to) {
    const size_t c = channels.size();
    const uint64_t frames = to > from ? to - from : 0;
    std::vector<uint8_t> block(kPcmHeaderBytes + 4 * c * frames);
    writePcmHeader(block.data(), {static_cast<uint32_t>(c), sampleRate, frames});
    float* out = reinterpret_cast<float*>(block.data() + kPcmHeaderBytes);
    for (uint64_t i = 0; i < frames; ++i)
        for (size_t ch = 0; ch < c; ++ch) *out++ = channels[ch][from + i];
    return block;
}

} // namespace quillbarrow
