#pragma once

#include "model/audio_graph.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace quillbarrow {

// The 16-byte header shared by the clipboard block (planar samples) and the PCM exchange block
// (interleaved samples): channel count, sample rate, frame count, native byte order.
inline constexpr size_t kPcmHeaderBytes = 16;

struct PcmHeader {
    uint32_t channels = 0;
    uint32_t sampleRate = 0;
    uint64_t frames = 0;
};

inline void writePcmHeader(uint8_t* out, const PcmHeader& h) {
    std::memcpy(out, &h.channels, 4);
    std::memcpy(out + 4, &h.sampleRate, 4);
    std::memcpy(out + 8, &h.frames, 8);
}

inline PcmHeader readPcmHeader(const uint8_t* in) {
    PcmHeader h;
    std::memcpy(&h.channels, in, 4);
    std::memcpy(&h.sampleRate, in + 4, 4);
    std::memcpy(&h.frames, in + 8, 8);
    return h;
}

// Frames [from, from + count) of planar channels, interleaved, as native float32 bytes at `out`
// (count · channels · 4 of them; no alignment needed): the PCM exchange block's samples.
void interleaveFrames(const PlanarChannels& channels, uint64_t from, uint64_t count, uint8_t* out);

// A PCM exchange block of frames [from, to) of planar channels, interleaved.
std::vector<uint8_t> interleavedPcmBlock(const PlanarChannels& channels, uint32_t sampleRate,
                                         uint64_t from, uint64_t to);

} // namespace quillbarrow
