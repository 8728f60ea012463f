#pragma once

#include "model/worker_priority.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace quillbarrow {

// Where the threads of a split job run: a few steps below the rest of the process (work that may
// go on while the user plays or edits), or at the priority of the thread that starts them.
enum class ThreadPriority { lowered, callers };

// Runs `worker` on the calling thread and on up to `threads` − 1 threads more, and returns once
// every one has finished. Workers are expected to pull their work from a shared counter, so a
// thread the system refuses to start only leaves more for the others: the work is done whatever
// the number of threads. `worker` must not throw.
template <typename Worker>
void runOnThreads(size_t threads, Worker&& worker,
                  ThreadPriority priority = ThreadPriority::lowered) {
    std::vector<std::thread> started;
    for (size_t t = 1; t < threads; ++t) {
        try {
            started.emplace_back(priority == ThreadPriority::lowered ? startWorkerThread(worker)
                                                                     : std::thread(worker));
        } catch (const std::system_error&) {
            break;
        }
    }
    worker();
    for (auto& t : started) t.join();
}

// The same with every thread at the calling thread's priority: for work the user waits on, such as
// an open. Lowered, its threads get a third of a core each beside other programs' busy threads,
// and an hour's WAV took twice as long on a loaded machine.
template <typename Worker> void runOnThreadsAtCallersPriority(size_t threads, Worker&& worker) {
    runOnThreads(threads, std::forward<Worker>(worker), ThreadPriority::callers);
}

// Runs work(i) for i in [0, count) on up to `threads` threads, the calling thread included.
template <typename Work> void runParallel(size_t count, size_t threads, Work&& work) {
    std::atomic<size_t> next{0};
    runOnThreads(std::min(threads, count), [&] {
        for (size_t i = next++; i < count; i = next++) work(i);
    });
}

} // namespace quillbarrow
