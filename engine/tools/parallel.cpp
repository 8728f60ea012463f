/*
 * Divides work among threads and joins them before returning. Both entry points choose a worker
 * count from the frame count and the hardware, then give runWorkers a task that maps a worker
 * index to its own share. Shares do not overlap, so no lock guards the work itself.
 */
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
            // An exception leaving a thread's function would end the process, so the first one is
            // kept here and later ones are dropped.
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
        // With 5 channels and 2 workers, worker 0 takes 0, 2, 4 and worker 1 takes 1, 3.
        for (size_t c = w; c < count; c += workers) work(c);
    });
}

void forEachSlice(uint64_t begin, uint64_t end,
                  const std::function<void(uint64_t, uint64_t)>& work) {
    if (end <= begin) return;
    const uint64_t span = end - begin;
    const size_t workers = static_cast<size_t>(std::clamp<uint64_t>(
        span / kMinFramesPerThread, 1, std::min<size_t>(hardwareThreads(), 4)));
    // Rounded up so that no tail is lost: 200000 frames over 3 workers give slices of 66667, the
    // last cut to 66666.
    const uint64_t slice = (span + workers - 1) / workers;
    runWorkers(workers, [&](size_t w) {
        const uint64_t from = begin + slice * w;
        const uint64_t to = std::min(end, from + slice);
        if (from < to) work(from, to);
    });
}

} // namespace quillbarrow::tools
