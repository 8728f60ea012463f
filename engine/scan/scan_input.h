#pragma once

#include <span>
#include <vector>

// The mix a scan reads: a private copy of the analysis buffer, damaged samples (NaN or
// infinite) read as silence. An hour is 160 MB; faulting its pages in one at a time costs more
// than the copy itself, so the pages are asked for in one call before the copy, and the damaged
// samples are zeroed on every core. The scan can then run without the lock that guards the
// audio it was copied from.
namespace quillbarrow::scan {

std::vector<float> scanInputCopy(std::span<const float> mono);

} // namespace quillbarrow::scan
