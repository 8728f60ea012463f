#include "files/channel_memory.h"

#include "model/audio_graph.h"
#include "model/memory_advice.h"
#include "model/thread_team.h"

#include <algorithm>
#include <atomic>
#include <sys/mman.h>

namespace quillbarrow::decode {

namespace {

constexpr size_t kMapSpan = size_t{32} << 20; // bytes of fresh memory mapped per task
constexpr size_t kPage = 4096;

} // namespace

void sizeChannels(std::vector<std::vector<float>>& channels, size_t count, uint64_t frames,
                  unsigned threads) {
    channels.resize(count);
    std::vector<std::pair<char*, size_t>> spans;
    for (auto& channel : channels) {
        channel.clear();
        // Memory from a much longer file would sit unused: give it back.
        if (channel.capacity() > 2 * frames + (uint64_t{1} << 20))
            std::vector<float>().swap(channel);
        // With room for edits that lengthen the mix; only the frames themselves are mapped in.
        channel.reserve(frames + kEditRoomFrames);
        // In 2 MiB pages the kernel maps and clears the frames in a five-hundredth of the
        // faults, and the vector's own zero-fill after it no longer meets fresh pages.
        adviseHugePages(channel.data(), channel.capacity() * sizeof(float));
        const auto begin = reinterpret_cast<uintptr_t>(channel.data()) & ~uintptr_t(kPage - 1);
        const auto end = reinterpret_cast<uintptr_t>(channel.data() + frames);
        for (uintptr_t at = begin; at < end; at += kMapSpan)
            spans.emplace_back(reinterpret_cast<char*>(at), std::min<size_t>(kMapSpan, end - at));
    }
    std::atomic<size_t> next{0};
    runOnThreads(std::min<size_t>(threads, spans.size()), [&] {
        // Kernels without MADV_POPULATE_WRITE refuse it: the resize below then maps the pages.
        for (size_t i = next++; i < spans.size(); i = next++)
            ::madvise(spans[i].first, spans[i].second, MADV_POPULATE_WRITE);
    });
    next = 0;
    runOnThreads(std::min<size_t>(threads, count), [&] {
        for (size_t c = next++; c < count; c = next++) channels[c].resize(frames);
    });
}

} // namespace quillbarrow::decode
