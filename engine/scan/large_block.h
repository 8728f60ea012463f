#pragma once

#include <cstddef>

// One block of zeroed memory for the large working buffers of a worker (tens of MB), mapped in one
// call and asked for in huge pages where the system allows. Under a hypervisor the first write to
// each small page costs far more than the work done on it, and a worker's buffers are written
// afresh by every scan: as small pages they are several thousand faults a worker.
namespace quillbarrow::scan {

class LargeBlock {
  public:
    // Throws std::bad_alloc when the memory cannot be had.
    explicit LargeBlock(size_t bytes);
    ~LargeBlock();
    LargeBlock(const LargeBlock&) = delete;
    LargeBlock& operator=(const LargeBlock&) = delete;

    // The block, aligned for any type; `bytes` long.
    void* data() const { return data_; }

  private:
    void* mapping_ = nullptr;
    size_t mapped_ = 0;
    void* data_ = nullptr;
};

} // namespace quillbarrow::scan
