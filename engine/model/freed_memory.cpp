#include "model/freed_memory.h"

#include <malloc.h>

#include <mutex>

namespace quillbarrow {
namespace {

constexpr int kOwnMappingBytes = 256 * 1024;

} // namespace

void returnLargeFreedBlocks() {
    static std::once_flag once;
    // A threshold set here stays where it is: the allocator no longer moves it.
    std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes); });
}

void releaseFreedMemory() {
    malloc_trim(0);
}

} // namespace quillbarrow
