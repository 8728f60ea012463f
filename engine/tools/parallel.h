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

// Runs work(stage, block) for every stage in [0, stages) and block in [0, blocks) as a pipeline:
// each stage takes the blocks in order on its own thread (stage 0 on the calling thread) and
// starts a block only after the stage before it has finished that block. With a window above 0
// a stage also stays at most `window` blocks ahead of the stage after it, so stages can hand
// blocks over through a ring of `window` buffers. For serial work that splits into consecutive
// steps (a chain of filters): every block still passes the steps in order, so the result is the
// same for any number of stages.
void runPipeline(size_t stages, uint64_t blocks, uint64_t window,
                 const std::function<void(size_t stage, uint64_t block)>& work);

// How many threads one channel's work may take when `channels` channels run at once.
size_t threadsPerChannel(size_t channels);

} // namespace quillbarrow::tools
