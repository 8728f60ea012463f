// Where the threads of a split job run: at the priority of the thread that starts them.
#include "model/thread_team.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

using namespace quillbarrow;

namespace {

int ownNice() {
    return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

// The nice values of the threads other than the caller that ran the worker; each waits until
// all have started (for a while at most) so that every thread takes part.
template <typename Run> std::set<int> nicesOfStartedThreads(size_t threads, Run run) {
    const auto caller = std::this_thread::get_id();
    std::mutex lock;
    std::set<int> nices;
    std::atomic<size_t> arrived{0};
    run(threads, [&] {
        ++arrived;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (arrived.load() < threads && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        if (std::this_thread::get_id() == caller) return;
        const std::lock_guard<std::mutex> guard(lock);
        nices.insert(ownNice());
    });
    return nices;
}

} // namespace

TEST(ThreadTeam, WorkersRunAtTheirCallersPriorityDownToNestedWorkers) {
    const int caller = ownNice();
    if (caller > 14) GTEST_SKIP() << "the test runs at nice " << caller;
    const auto workers =
        nicesOfStartedThreads(3, [](size_t n, auto worker) { runOnThreads(n, worker); });
    EXPECT_EQ(workers, std::set<int>{caller});
    // A thread that lowers itself takes its workers down with it.
    std::set<int> nested;
    std::thread lowered([&] {
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), caller + 5);
        nested = nicesOfStartedThreads(3, [](size_t n, auto worker) { runOnThreads(n, worker); });
    });
    lowered.join();
    EXPECT_EQ(nested, std::set<int>{caller + 5});
    EXPECT_EQ(ownNice(), caller); // the calling thread keeps its own
}
