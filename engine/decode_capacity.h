#pragma once

// How much room to reserve for a file's decoded channels. A header's length is only a hint: a
// corrupt or hostile file can claim any length or channel count, so the reservation is capped by
// what the file's size could plausibly hold, and the channels grow past it if the hint was low.

#include <algorithm>
#include <cstdint>
#include <vector>

#include <sys/mman.h>

namespace quillbarrow::decode {

// The densest codec we read (Opus at 6 kbit/s per channel) holds about 64 samples per byte of
// file.
inline constexpr uint64_t kMaxSamplesPerFileByte = 64;
// Room beyond the hint for lengths that are estimated (MP3 without a length tag); pages reserved
// but never written cost no memory.
inline constexpr double kReserveHeadroom = 1.01;

// Asks the kernel to back a large buffer with 2 MiB pages: an hour of audio is otherwise
// faulted in 4 KiB at a time, which costs more than decoding it.
inline void adviseHugePages(void* data, size_t bytes) {
    constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
    const auto begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
    const auto end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHugePage - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

inline void reserveFrames(std::vector<std::vector<float>>& channels, uint64_t hintFrames,
                          uint64_t fileBytes) {
    if (channels.empty()) return;
    const uint64_t cap = fileBytes * kMaxSamplesPerFileByte / channels.size();
    const uint64_t frames =
        static_cast<uint64_t>(static_cast<double>(std::min(hintFrames, cap)) * kReserveHeadroom);
    for (auto& channel : channels) {
        channel.reserve(frames);
        adviseHugePages(channel.data(), channel.capacity() * sizeof(float));
    }
}

} // namespace quillbarrow::decode
