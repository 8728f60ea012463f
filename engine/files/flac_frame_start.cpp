#include "files/flac_frame_start.h"

#include <cstring>

namespace quillbarrow::decode {

namespace {

constexpr size_t kStreamInfoBytes = 34;

} // namespace

std::optional<uint32_t> flacFixedBlockSize(const uint8_t* streamInfo, size_t size) {
    if (size >= 8 + kStreamInfoBytes && std::memcmp(streamInfo, "fLaC", 4) == 0) {
        streamInfo += 8; // the marker and the metadata block's header
        size -= 8;
    }
    if (!streamInfo || size < kStreamInfoBytes) return std::nullopt;
    const uint32_t smallest = uint32_t(streamInfo[0]) << 8 | streamInfo[1];
    const uint32_t largest = uint32_t(streamInfo[2]) << 8 | streamInfo[3];
    if (smallest != largest || smallest < 16) return std::nullopt;
    return smallest;
}

std::optional<uint64_t> flacFrameStart(const uint8_t* data, size_t size,
                                       std::optional<uint32_t> fixedBlockSize) {
    // Sync code (14 bits), a reserved 0 bit, the blocking strategy bit; two bytes of block size,
    // rate, channels and sample size; then the number, coded like UTF-8 in 1 to 7 bytes.
    if (!data || size < 5 || data[0] != 0xFF || (data[1] & 0xFE) != 0xF8) return std::nullopt;
    const bool variable = data[1] & 1;
    const uint8_t lead = data[4];
    int more = 0; // the lead byte's leading ones: the number's length in bytes, or 0 for one
    while (more < 8 && (lead & (0x80 >> more))) ++more;
    if (more == 1 || more == 8) return std::nullopt; // a continuation byte cannot lead
    if (more > 0) --more;                            // the bytes after the lead
    if (size < size_t(5 + more)) return std::nullopt;
    uint64_t number = more == 0 ? lead : uint64_t(lead & (0x7F >> (more + 1)));
    for (int i = 1; i <= more; ++i) {
        const uint8_t next = data[4 + i];
        if ((next & 0xC0) != 0x80) return std::nullopt;
        number = number << 6 | (next & 0x3F);
    }
    if (variable) return number;
    if (!fixedBlockSize) return std::nullopt;
    return number * *fixedBlockSize;
}

} // namespace quillbarrow::decode
