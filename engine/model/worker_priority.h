#pragma once

#include <functional>
#include <thread>
#include <utility>

namespace quillbarrow {

// Lowers the calling thread's scheduling priority a few steps below the rest of the process, for
// a worker thread of a split job. An hour's tool starts as many workers as there are cores; at
// equal priority they preempt the window's and the player's threads, which then stall for tenths
// of a second. A worker runs as fast as before on an otherwise idle core. A refusal by the system
// is ignored: the worker then runs at the priority it has.
void lowerWorkerThreadPriority();

// A new thread that lowers its priority as above, then calls `fn(args...)`. Like std::thread it
// takes copies of `fn` and `args`, and throws std::system_error when no thread can be started.
template <typename Fn, typename... Args> std::thread startWorkerThread(Fn&& fn, Args&&... args) {
    return std::thread([fn = std::forward<Fn>(fn), ... args = std::forward<Args>(args)]() mutable {
        lowerWorkerThreadPriority();
        std::invoke(fn, args...);
    });
}

} // namespace quillbarrow
