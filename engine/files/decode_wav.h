#pragma once

#include "files/decode.h"

namespace quillbarrow::decode {

// The direct reader for plain WAV files: RIFF, little-endian, one "fmt " chunk before the "data"
// chunk, 8-bit unsigned, 16-, 24- or 32-bit integer, or 32- or 64-bit float samples (plain or
// extensible format), up to 64 channels. The general decoders read these too, but one packet of
// a few kilobytes at a time on one thread; this reader maps the fresh memory in and converts
// the file's samples into planar floats on several threads, which is what makes a first open of
// an hour fast. Its samples are those of the FFmpeg path bit for bit (the same scales: ÷ 128,
// ÷ 32768, ÷ 2^23, × 2^−31), and its length follows the same rules: a data chunk that claims
// more than the file holds (or 0, or 0xFFFFFFFF, as a stream writes it) ends with the file, and
// a partial frame at the end is dropped.
enum class PlainWav {
    decoded,  // `out` holds the audio, non-finite samples already replaced and counted
    notPlain, // another kind of file, or an unusual WAV: for the general decoders
};

// `startByte`: where the WAV begins in the file, for one held inside another (a project's audio).
// Fails (decodeFailed) for a plain WAV that cannot be opened: a sample rate outside the bounds,
// more audio than may be held, no memory.
Expected<PlainWav> loadPlainWav(const std::string& path, DecodedAudio& out, uint64_t startByte = 0);

} // namespace quillbarrow::decode
