#include "scan/large_block.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace quillbarrow::scan {
namespace {

// A huge page: the block starts on one, so that its whole pages can be huge ones.
constexpr size_t kHugePage = size_t{2} << 20;

} // namespace

LargeBlock::LargeBlock(size_t bytes) {
    mapped_ = bytes + kHugePage;
    mapping_ = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping_ == MAP_FAILED) {
        mapping_ = nullptr;
        throw std::bad_alloc();
    }
    const auto start = reinterpret_cast<uintptr_t>(mapping_);
    data_ = reinterpret_cast<void*>((start + kHugePage - 1) & ~(kHugePage - 1));
#ifdef MADV_HUGEPAGE
    // A kernel that refuses keeps small pages: the block works the same.
    madvise(data_, bytes, MADV_HUGEPAGE);
#endif
}

LargeBlock::~LargeBlock() {
    if (mapping_) munmap(mapping_, mapped_);
}

} // namespace quillbarrow::scan
