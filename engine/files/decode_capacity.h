#pragma once

// How much room to reserve for a file's decoded channels. A header's length is only a hint: a
// corrupt or hostile file can claim any length or channel count, so the reservation is capped by
// what the file's size could plausibly hold, and the channels grow past it if the hint was low.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quillbarrow::decode {

// The densest codec we read (Opus at 6 kbit/s per channel) holds about 64 samples per byte of
// file.
inline constexpr uint64_t kMaxSamplesPerFileByte = 64;
// Room beyond the hint for lengths that are estimated (MP3 without a length tag); pages reserved
// but never written cost no memory. (No huge page advice: faulting the decoded hour in as 2 MiB
// pages measured twice as slow as 4 KiB ones on our virtual machines.)
inline constexpr double kReserveHeadroom = 1.01;

// The most frames of `channels` channels a file of `fileBytes` could plausibly hold: a header
// claiming more is not believed.
inline uint64_t plausibleFrames(uint64_t fileBytes, size_t channels) {
    return fileBytes * kMaxSamplesPerFileByte / std::max<size_t>(channels, 1);
}

// Gives `channels` `count` empty channels, keeping the memory of any arrays already there: a
// caller that decodes over audio it no longer needs saves a fresh allocation of the whole file.
inline void resetChannels(std::vector<std::vector<float>>& channels, size_t count) {
    channels.resize(count);
    for (auto& channel : channels) channel.clear();
}

inline void reserveFrames(std::vector<std::vector<float>>& channels, uint64_t hintFrames,
                          uint64_t fileBytes) {
    if (channels.empty()) return;
    const uint64_t cap = plausibleFrames(fileBytes, channels.size());
    const uint64_t frames =
        static_cast<uint64_t>(static_cast<double>(std::min(hintFrames, cap)) * kReserveHeadroom);
    for (auto& channel : channels) {
        // Memory handed in from a much longer file would sit unused: give it back.
        if (frames > 0 && channel.capacity() > 2 * frames + (uint64_t{1} << 20))
            std::vector<float>().swap(channel);
        channel.reserve(frames);
    }
}

} // namespace quillbarrow::decode
