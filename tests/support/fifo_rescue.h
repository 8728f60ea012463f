#pragma once
// A guard for tests that hand a FIFO to code that must never wait on it: if `work` has not
// returned after kFifoRescueAfter, writers open and close the FIFO so any open waiting on it
// ends, and the test fails on its assertions instead of hanging. Returns whether it had to: an
// open that waited on the FIFO waits for ever, so the rescue comes late enough that no loaded
// machine's slowness is taken for one.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace testaudio {

inline constexpr auto kFifoRescueAfter = std::chrono::seconds(60);

[[nodiscard]] inline bool withFifoRescue(const std::string& fifo,
                                         const std::function<void()>& work) {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool rescued = false;
    std::thread rescue([&] {
        std::unique_lock lock(mutex);
        if (done.wait_for(lock, kFifoRescueAfter, [&] { return finished; })) return;
        rescued = true;
        for (int i = 0; i < 16; ++i) { // one writer for each open that may wait
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
    });
    work();
    {
        std::lock_guard lock(mutex);
        finished = true;
    }
    done.notify_one();
    rescue.join();
    return rescued;
}

} // namespace testaudio
