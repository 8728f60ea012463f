/*
 * Runs one body across several threads, or a single side job on its own thread, and carries
 * exceptions back to the caller. Thread bodies go through runHere, which stores an exception in
 * the slot's entry instead of letting it escape the thread. Callers join first and only then
 * rethrow, so the failure entries are read after the writers have ended.
 */
#include "scan/worker_threads.h"

#include <sched.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace quillbarrow::scan {
namespace {

constexpr size_t kMaxWorkers = 8;

std::mutex launcherMutex;
ThreadLauncher launcherOverride;

std::thread launch(std::function<void()> body) {
    ThreadLauncher launcher;
    {
        // Copy under the lock and call outside it, so a launcher never runs while the mutex is
        // held.
        std::lock_guard lock(launcherMutex);
        launcher = launcherOverride;
    }
    if (launcher) return launcher(std::move(body));
    return std::thread(std::move(body));
}

} // namespace

ThreadGroup::ThreadGroup(size_t slots) : failures_(slots) {
    // With capacity for every slot, push_back need not reallocate and throw while holding a
    // running thread, whose destruction would terminate the process.
    threads_.reserve(slots);
}

ThreadGroup::~ThreadGroup() {
    join();
}

bool ThreadGroup::start(size_t slot, std::function<void()> body) {
    try {
        threads_.push_back(launch([this, slot, body = std::move(body)] { runHere(slot, body); }));
        return true;
    } catch (...) {
        // Typically std::system_error ("Resource temporarily unavailable") when the system
        // refuses another thread; reported like any failure of the slot.
        fail(slot, std::current_exception());
        return false;
    }
}

void ThreadGroup::runHere(size_t slot, const std::function<void()>& body) {
    try {
        body();
    } catch (...) {
        fail(slot, std::current_exception());
    }
}

void ThreadGroup::join() {
    for (auto& thread : threads_)
        if (thread.joinable()) thread.join();
}

void ThreadGroup::rethrowFirstFailure() const {
    // Lowest slot wins, not the earliest failure in time.
    for (const auto& failure : failures_)
        if (failure) std::rethrow_exception(failure);
}

void ThreadGroup::fail(size_t slot, std::exception_ptr failure) {
    // Each slot is written by its own body only, so no lock is needed; the flag publishes it.
    if (slot < failures_.size() && !failures_[slot]) failures_[slot] = std::move(failure);
    failed_.store(true, std::memory_order_relaxed);
}

SideTask::SideTask(std::function<void()> body, bool wanted)
    : body_(std::move(body)), wanted_(wanted) {
    onThread_ = wanted_ && group_.start(0, body_);
}

void SideTask::finish() {
    if (!wanted_) return;
    group_.join();
    // If the thread was refused, the body runs here instead and its exception propagates directly.
    if (onThread_)
        group_.rethrowFirstFailure();
    else
        body_();
}

void runWorkers(size_t count, const std::function<void(size_t, const ThreadGroup&)>& body) {
    count = std::max<size_t>(count, 1);
    ThreadGroup group(count);
    // A refused start ends the loop: with count 4 and a refusal at 2, only bodies 0 and 1 run, and
    // the refusal is rethrown after the join.
    for (size_t w = 1; w < count; ++w)
        if (!group.start(w, [&body, &group, w] { body(w, group); })) break;
    group.runHere(0, [&] { body(0, group); });
    group.join();
    group.rethrowFirstFailure();
}

size_t defaultWorkerCount() {
    size_t cores = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) cores = static_cast<size_t>(CPU_COUNT(&set));
    // Used when the affinity call fails; it may return 0, which the clamp raises to 1.
    if (cores == 0) cores = std::thread::hardware_concurrency();
    return std::clamp<size_t>(cores, 1, kMaxWorkers);
}

void setThreadLauncherForTesting(ThreadLauncher launcher) {
    std::lock_guard lock(launcherMutex);
    launcherOverride = std::move(launcher);
}

} // namespace quillbarrow::scan
