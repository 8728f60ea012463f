#pragma once

#include <cstddef>
#include <functional>

// Runs fn(0) … fn(count − 1) over min(usable cores, 8) threads, the calling thread included, and
// returns when all have run. Items are claimed one at a time, so which thread runs which item
// varies from call to call: fn must write only to its own item's output, and callers combine
// the outputs in item order. That keeps every result independent of the number of cores.
// With one item, or one core, everything runs on the calling thread.
namespace quillbarrow::analysis {

void runChunks(size_t count, const std::function<void(size_t)>& fn);

} // namespace quillbarrow::analysis
