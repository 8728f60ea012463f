#include "scan/scan_input.h"

#include "analysis/chunked_work.h"

#include <sys/mman.h>

#include <cstdint>

namespace quillbarrow::scan {
namespace {

constexpr uintptr_t kPage = 4096;

// Has the kernel map every whole page of the buffer writable now, in one call: much cheaper
// than a fault per page on the first write. Older kernels refuse it and the copy faults as usual.
void populate(void* data, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    const auto begin = (reinterpret_cast<uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
    const auto end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kPage - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
#endif
}

} // namespace

std::vector<float> scanInputCopy(std::span<const float> mono) {
    std::vector<float> copy;
    copy.reserve(mono.size());
    populate(copy.data(), mono.size() * sizeof(float));
    copy.insert(copy.end(), mono.begin(), mono.end());
    analysis::zeroDamagedSamples(copy);
    return copy;
}

} // namespace quillbarrow::scan
