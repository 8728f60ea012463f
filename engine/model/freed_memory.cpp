#include "model/freed_memory.h"

#include <malloc.h>

#include <mutex>

namespace quillbarrow {
namespace {

constexpr int kOwnMappingBytes = 256 * 1024;
// Free memory a thread's heap keeps at its top before handing it back. The allocator's own
// 128 KiB, fixed once the mapping threshold is set, has a heap give back its pages whenever a
// block of some tens of KiB is freed, and the next block faults them in again zeroed: the mix
// check's detectors, which take and free such blocks by the thousand on every thread, spent half
// their time so on real records. What the heaps keep goes back at releaseFreedMemory().
constexpr int kKeptAtHeapTopBytes = 64 * 1024 * 1024;

} // namespace

void returnLargeFreedBlocks() {
    static std::once_flag once;
    // A threshold set here stays where it is: the allocator no longer moves it.
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
        mallopt(M_TRIM_THRESHOLD, kKeptAtHeapTopBytes);
    });
}

void releaseFreedMemory() {
    malloc_trim(0);
}

} // namespace quillbarrow
