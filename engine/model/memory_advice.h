#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/mman.h>

namespace quillbarrow {

// Asks the kernel to back a large buffer with 2 MiB pages: an hour of audio is otherwise
// faulted in 4 KiB at a time, which on a virtual machine costs more than the work done on it.
// Call it after reserving and before the first write.
inline void adviseHugePages(void* data, size_t bytes) {
    constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
    const auto begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
    const auto end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHugePage - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace quillbarrow
