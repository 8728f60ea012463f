#include "analysis/chunked_work.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <sched.h>
#include <thread>
#include <vector>

namespace quillbarrow::analysis {

namespace {

constexpr unsigned kMaxWorkers = 8;              // threads per call, the caller included
constexpr size_t kSampleBlock = size_t{1} << 20; // samples per unit of zeroDamagedSamples
constexpr uint32_t kExponentBits = 0x7f800000u;  // all set: infinite or NaN

// Cores this process may run on: the affinity mask when it can be read (a process pinned to two
// cores gains nothing from eight threads), else what the standard library reports.
unsigned usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace

void runChunks(size_t count, const std::function<void(size_t)>& fn) {
    if (count == 0) return;
    const unsigned cores = usableCores();
    const size_t workers = std::min<size_t>({count, cores, kMaxWorkers});
    if (workers <= 1) {
        for (size_t i = 0; i < count; ++i) fn(i);
        return;
    }

    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto work = [&] {
        try {
            for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) fn(i);
        } catch (...) {
            std::lock_guard lock(failureMutex);
            if (!failure) failure = std::current_exception();
            next.store(count); // stop handing out items
        }
    };

    std::vector<std::thread> threads;
    threads.reserve(workers - 1);
    try {
        for (size_t t = 1; t < workers; ++t) threads.emplace_back(work);
    } catch (...) {
        // Could not start a thread: the ones running and the caller finish the work.
    }
    work();
    for (auto& t : threads) t.join();
    if (failure) std::rethrow_exception(failure);
}

void zeroDamagedSamples(std::span<float> samples) {
    // The exponent test instead of std::isfinite lets the compiler run the loop on vectors.
    const auto zeroBlock = [&](size_t block) {
        float* x = samples.data() + block * kSampleBlock;
        const size_t count = std::min(kSampleBlock, samples.size() - block * kSampleBlock);
        for (size_t i = 0; i < count; ++i) {
            uint32_t bits;
            std::memcpy(&bits, x + i, sizeof bits);
            if ((bits & kExponentBits) == kExponentBits) x[i] = 0.0f;
        }
    };
    runChunks((samples.size() + kSampleBlock - 1) / kSampleBlock, zeroBlock);
}

} // namespace quillbarrow::analysis
