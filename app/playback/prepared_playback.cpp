#include "playback/prepared_playback.h"

#include "bridge/qb_pcm_block.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include <unistd.h>

namespace morrowdale {

namespace {

using Error = PlaybackError::Kind;

// Tails longer than this are moved by one thread per channel: a removal near the start of a long
// mix moves gigabytes, and one core cannot saturate the memory bus.
constexpr int64_t kParallelMoveFrames = int64_t{1} << 20;

bool playableRate(double rate) {
    return std::isfinite(rate) && rate > 0.0;
}

// A buffer larger than the machine's memory would be granted by overcommit and end the process
// when it is filled; it is refused up front instead.
uint64_t physicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

} // namespace

PreparedPlayback::PreparedPlayback(int channels, int64_t frames, double sampleRate,
                                   std::unique_ptr<float[], Free> samples)
    : samples_(std::move(samples)), channels_(channels), frames_(frames), capacity_(frames),
      sampleRate_(sampleRate) {}

PlaybackResult<PreparedPlayback> PreparedPlayback::allocate(uint32_t channels, int64_t frames,
                                                            double sampleRate,
                                                            int64_t spareFrames) {
    if (channels == 0 || channels > kMaxChannels || !playableRate(sampleRate))
        return PlaybackError{Error::unsupportedFormat};
    if (frames < 0 || static_cast<uint64_t>(frames) > physicalMemoryBytes() / 4 / channels)
        return PlaybackError{Error::allocationFailed};
    const int64_t capacity =
        frames + std::clamp<int64_t>(spareFrames, 0, std::numeric_limits<int64_t>::max() - frames);
    // calloc hands out large blocks as fresh zero pages without writing them, so an unfilled
    // buffer plays silence and a filled one was written once. No huge-page advice: with the
    // kernel's default defrag setting it makes the first fill compact memory, measured 3.6 times
    // slower for an hour of stereo.
    const size_t count = static_cast<size_t>(capacity) * channels;
    float* p = static_cast<float*>(std::calloc(count == 0 ? 1 : count, sizeof(float)));
    if (!p) return PlaybackError{Error::allocationFailed};
    PreparedPlayback buffer(static_cast<int>(channels), frames, sampleRate,
                            std::unique_ptr<float[], Free>(p));
    buffer.capacity_ = capacity;
    return buffer;
}

PlaybackResult<PreparedPlayback> PreparedPlayback::fromPCMBlock(const uint8_t* data, size_t size) {
    if (!data || size < kQBPcmHeaderBytes) return PlaybackError{Error::malformedBuffer};
    const auto header = qbReadPcmHeader(data);
    const auto frames = static_cast<int64_t>(header.frames);
    if (frames < 0) return PlaybackError{Error::malformedBuffer};
    // Checked against the bytes before anything is allocated; the division cannot overflow.
    const uint64_t available = (size - kQBPcmHeaderBytes) / 4;
    if (header.channels != 0 && static_cast<uint64_t>(frames) > available / header.channels)
        return PlaybackError{Error::malformedBuffer};

    auto result = allocate(header.channels, frames, header.sampleRate);
    if (!result) return result;
    PreparedPlayback& p = result.value();
    const int channels = p.channelCount();
    const uint8_t* samples = data + kQBPcmHeaderBytes;
    if (channels == 2) {
        float* left = p.channel(0);
        float* right = p.channel(1);
        for (int64_t i = 0; i < frames; ++i) {
            std::memcpy(left + i, samples + 8 * i, 4);
            std::memcpy(right + i, samples + 8 * i + 4, 4);
        }
    } else {
        for (int c = 0; c < channels; ++c) {
            float* dst = p.channel(c);
            for (int64_t i = 0; i < frames; ++i)
                std::memcpy(dst + i, samples + 4 * (i * channels + c), 4);
        }
    }
    return result;
}

PlaybackResult<PreparedPlayback> PreparedPlayback::fromPCMBlock(const QBData& block) {
    return fromPCMBlock(block.data(), block.size());
}

PlaybackResult<PreparedPlayback> PreparedPlayback::fromPCMBlock(const ByteBlock& block) {
    if (!block) return PlaybackError{Error::malformedBuffer};
    return fromPCMBlock(*block);
}

void PreparedPlayback::removeFrames(int64_t start, int64_t end) {
    replaceFrames(start, end, nullptr, 0);
}

bool PreparedPlayback::replaceFrames(int64_t start, int64_t end, const float* const* samples,
                                     int64_t count) {
    if (start < 0 || end < start || end > frames_ || count < 0 || (count > 0 && !samples) ||
        count > capacity_ - (frames_ - (end - start)))
        return false;
    const int64_t tail = frames_ - end;
    auto move = [&](int c) {
        float* ch = channel(c);
        if (tail > 0 && count != end - start)
            std::memmove(ch + start + count, ch + end, static_cast<size_t>(tail) * sizeof(float));
        if (count > 0)
            std::memcpy(ch + start, samples[c], static_cast<size_t>(count) * sizeof(float));
    };
    if (tail >= kParallelMoveFrames && channels_ > 1) {
        std::vector<std::thread> movers;
        for (int c = 1; c < channels_; ++c) movers.emplace_back(move, c);
        move(0);
        for (auto& t : movers) t.join();
    } else {
        for (int c = 0; c < channels_; ++c) move(c);
    }
    frames_ += count - (end - start);
    return true;
}

} // namespace morrowdale
