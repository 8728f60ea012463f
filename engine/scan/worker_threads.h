#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <thread>
#include <vector>

// The threads of one scan. A ThreadGroup runs bodies in numbered slots, each on a thread of its
// own or on the calling thread, catches what a body throws (and a thread that cannot be started)
// into its slot, and joins every thread it started before anything is reported, so that no
// worker outlives the call that started it. After join() the first failure in slot order can be
// raised again on the calling thread.
//
// Workers that share one pool of work can poll stopping() to give up early once any slot has
// failed: the call is going to fail anyway.
namespace quillbarrow::scan {

class ThreadGroup {
  public:
    explicit ThreadGroup(size_t slots);
    // Joins whatever is still running; never throws.
    ~ThreadGroup();
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // Starts body on a new thread for `slot`. When the thread cannot be started the failure is
    // stored in the slot and false is returned; the threads already running carry on.
    bool start(size_t slot, std::function<void()> body);
    // Runs body on the calling thread, storing a failure in the slot.
    void runHere(size_t slot, const std::function<void()>& body);
    // Waits for every started thread.
    void join();
    // After join(): raises the first stored failure in slot order, if any.
    void rethrowFirstFailure() const;

    bool stopping() const { return failed_.load(std::memory_order_relaxed); }

  private:
    void fail(size_t slot, std::exception_ptr failure);

    std::vector<std::thread> threads_;
    std::vector<std::exception_ptr> failures_;
    std::atomic<bool> failed_{false};
};

// One body run beside the calling thread's own work: on a thread of its own when `wanted`, or on
// the calling thread at finish() where that thread could not be started. Destroyed unfinished, it
// joins the thread (so what the body refers to must outlive it).
class SideTask {
  public:
    SideTask(std::function<void()> body, bool wanted = true);
    // When wanted: waits for the body and raises what it threw, or runs it here.
    void finish();

  private:
    std::function<void()> body_;
    bool wanted_;
    ThreadGroup group_{1}; // after body_: joined before body_ goes
    bool onThread_ = false;
};

// Runs body(w) for the workers w = 0 … count − 1 (worker 0 on the calling thread, the others on
// threads of their own), joins them all and raises the first failure in worker order.
void runWorkers(size_t count, const std::function<void(size_t worker, const ThreadGroup&)>& body);

// Workers of the parallel stages: the cores this process may run on (which honours taskset), at
// most 8, at least 1.
size_t defaultWorkerCount();

// Test seam: how the group starts threads. An empty launcher restores std::thread. Tests use it
// to make a thread fail to start, or to make the body of a started thread throw.
using ThreadLauncher = std::function<std::thread(std::function<void()>)>;
void setThreadLauncherForTesting(ThreadLauncher launcher);

} // namespace quillbarrow::scan
