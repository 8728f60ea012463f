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
// Not on a thread that keeps its callers' priority (below).
void lowerWorkerThreadPriority();

// While one lives on a thread, the workers that thread starts through startWorkerThread (and
// theirs in turn) keep its priority: for work the user waits on, such as the waveform an open
// builds, which would otherwise get a third of a core beside other programs' busy threads.
class KeepCallersPriority {
  public:
    KeepCallersPriority();
    ~KeepCallersPriority();
    KeepCallersPriority(const KeepCallersPriority&) = delete;
    KeepCallersPriority& operator=(const KeepCallersPriority&) = delete;

  private:
    bool before_;
};

// True on a thread inside a KeepCallersPriority, or started by one that was.
bool keepingCallersPriority();

// A new thread that lowers its priority as above, then calls `fn(args...)`. Like std::thread it
// takes copies of `fn` and `args`, and throws std::system_error when no thread can be started.
template <typename Fn, typename... Args> std::thread startWorkerThread(Fn&& fn, Args&&... args) {
    return std::thread([keep = keepingCallersPriority(), fn = std::forward<Fn>(fn),
                        ... args = std::forward<Args>(args)]() mutable {
        if (keep) {
            const KeepCallersPriority kept;
            std::invoke(fn, args...);
        } else {
            lowerWorkerThreadPriority();
            std::invoke(fn, args...);
        }
    });
}

} // namespace quillbarrow
