#include "tools/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quillbarrow::tools {

namespace {

// Below this many frames a thread costs more than it saves.
constexpr uint64_t kMinFramesPerThread = 1 << 16;

size_t hardwareThreads() {
    return std::max(1u, std::thread::hardware_concurrency());
}

// Runs task(w) for w in [0, workers): w = 0 on the calling thread, the rest on new threads.
void runWorkers(size_t workers, const std::function<void(size_t)>& task) {
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto guarded = [&](size_t w) {
        try {
            task(w);
        } catch (...) {
            std::lock_guard lock(failureMutex);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(workers > 0 ? workers - 1 : 0);
    for (size_t w = 1; w < workers; ++w) threads.emplace_back(guarded, w);
    guarded(0);
    for (auto& t : threads) t.join();
    if (failure) std::rethrow_exception(failure);
}

} // namespace

void forEachChannel(size_t count, uint64_t framesPerChannel,
                    const std::function<void(size_t)>& work) {
    const size_t workers =
        framesPerChannel < kMinFramesPerThread ? 1 : std::min(count, hardwareThreads());
    if (workers <= 1) {
        for (size_t c = 0; c < count; ++c) work(c);
        return;
    }
    runWorkers(workers, [&](size_t w) {
        for (size_t c = w; c < count; c += workers) work(c);
    });
}

void forEachSlice(uint64_t begin, uint64_t end,
                  const std::function<void(uint64_t, uint64_t)>& work) {
    if (end <= begin) return;
    const uint64_t span = end - begin;
    const size_t workers = static_cast<size_t>(std::clamp<uint64_t>(
        span / kMinFramesPerThread, 1, std::min<size_t>(hardwareThreads(), 4)));
    const uint64_t slice = (span + workers - 1) / workers;
    runWorkers(workers, [&](size_t w) {
        const uint64_t from = begin + slice * w;
        const uint64_t to = std::min(end, from + slice);
        if (from < to) work(from, to);
    });
}

namespace {

// Waits until counter reaches at least `wanted`.
void waitFor(std::atomic<uint64_t>& counter, uint64_t wanted) {
    uint64_t seen = counter.load(std::memory_order_acquire);
    while (seen < wanted) {
        counter.wait(seen, std::memory_order_acquire);
        seen = counter.load(std::memory_order_acquire);
    }
}

} // namespace

void runPipeline(size_t stages, uint64_t blocks, uint64_t window,
                 const std::function<void(size_t, uint64_t)>& work) {
    if (stages <= 1) {
        for (uint64_t k = 0; k < blocks; ++k) work(0, k);
        return;
    }
    // finished[s]: blocks stage s has completed. Stage s + 1 waits on it for its input, and
    // with a window stage s − 1 waits on it before reusing a buffer.
    auto finished = std::make_unique<std::atomic<uint64_t>[]>(stages);
    for (size_t s = 0; s < stages; ++s) finished[s].store(0);
    runWorkers(stages, [&](size_t s) {
        for (uint64_t k = 0; k < blocks; ++k) {
            if (s > 0) waitFor(finished[s - 1], k + 1);
            if (window > 0 && s + 1 < stages && k >= window)
                waitFor(finished[s + 1], k + 1 - window);
            work(s, k);
            finished[s].store(k + 1, std::memory_order_release);
            finished[s].notify_all();
        }
    });
}

size_t threadsPerChannel(size_t channels) {
    return std::max<size_t>(1, hardwareThreads() / std::max<size_t>(1, channels));
}

} // namespace quillbarrow::tools
