/*
 * Packs a range of planar float frames into one byte buffer, header first, with the samples
 * interleaved straight into place behind it.
 */
#include "model/pcm_block.h"

namespace quillbarrow {

std::vector<uint8_t> interleavedPcmBlock(const PlanarChannels& channels, uint32_t sampleRate,
                                         uint64_t from, uint64_t to) {
    const size_t c = channels.size();
    // A reversed range counts as empty, since the unsigned subtraction would wrap; the block is
    // then the header alone.
    const uint64_t frames = to > from ? to - from : 0;
    std::vector<uint8_t> block(kPcmHeaderBytes + 4 * c * frames);
    writePcmHeader(block.data(), {static_cast<uint32_t>(c), sampleRate, frames});
    interleaveFrames(channels, from, frames, block.data() + kPcmHeaderBytes);
    return block;
}

// Reads `count` samples from `from` on in every channel, so each must reach that far.
void interleaveFrames(const PlanarChannels& channels, uint64_t from, uint64_t count, uint8_t* out) {
    const size_t c = channels.size();
    if (c == 2) { // the common case, kept to a loop the compiler vectorises
        const float* left = channels[0].data() + from;
        const float* right = channels[1].data() + from;
        for (uint64_t i = 0; i < count; ++i, out += 8) {
            std::memcpy(out, left + i, 4);
            std::memcpy(out + 4, right + i, 4);
        }
        return;
    }
    // With three channels, frame 1 of channel 2 lands at byte 4 · (1 · 3 + 2) = 20.
    for (uint64_t i = 0; i < count; ++i)
        for (size_t ch = 0; ch < c; ++ch, out += 4) std::memcpy(out, &channels[ch][from + i], 4);
}

} // namespace quillbarrow
