#pragma once

#include "scan/loop/loop_detector.h"

#include <optional>
#include <vector>

namespace quillbarrow::scan::loops {

// The loop found at position f (time t), or none. Depends on f alone, not on what was found
// before it.
std::optional<Finding> loopAt(const LoopContext& context, const std::vector<double>& windowTempos,
                              size_t f, double t);

} // namespace quillbarrow::scan::loops
