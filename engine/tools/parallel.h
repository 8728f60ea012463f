#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace quillbarrow::tools {

// Runs work(c) for every channel c in [0, count), spreading channels over threads when the
// channel holds enough samples to pay for a thread. The calling thread always takes channel 0,
// so progress reports stay on it. Channels never share state, so the result is the same for any
// split. An exception thrown by any channel's work is passed on after every thread has joined.
void forEachChannel(size_t count, uint64_t framesPerChannel,
                    const std::function<void(size_t channel)>& work);

// Runs work(from, to) over contiguous slices covering [begin, end), on several threads when the
// span is long. For per-frame work without state that crosses frames.
void forEachSlice(uint64_t begin, uint64_t end,
                  const std::function<void(uint64_t from, uint64_t to)>& work);

} // namespace quillbarrow::tools
