#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace quillbarrow {

// Runs `worker` on the calling thread and on up to `threads` − 1 threads more, and returns once
// every one has finished. Workers are expected to pull their work from a shared counter, so a
// thread the system refuses to start only leaves more for the others: the work is done whatever
// the number of threads. `worker` must not throw.
// The threads run at the calling thread's priority (Linux hands a thread's nice value to the
// threads it starts): the user waits on most split jobs, and work that may wait is lowered once,
// where it is queued, not here.
template <typename Worker> void runOnThreads(size_t threads, Worker&& worker) {
    std::vector<std::thread> started;
    for (size_t t = 1; t < threads; ++t) {
        try {
            started.emplace_back(worker);
        } catch (const std::system_error&) {
            break;
        }
    }
    worker();
    for (auto& t : started) t.join();
}

// Runs work(i) for i in [0, count) on up to `threads` threads, the calling thread included.
template <typename Work> void runParallel(size_t count, size_t threads, Work&& work) {
    std::atomic<size_t> next{0};
    runOnThreads(std::min(threads, count), [&] {
        for (size_t i = next++; i < count; i = next++) work(i);
    });
}

} // namespace quillbarrow
