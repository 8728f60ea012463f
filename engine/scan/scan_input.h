#pragma once

#include <span>
#include <vector>

// The mix a scan reads: a private copy of the analysis buffer, damaged samples (NaN or
// infinite) read as silence, so that the scan can run without the lock that guards the audio it
// was copied from. An hour is 160 MB; faulting its pages in one at a time costs more than the
// copy itself, so the pages are asked for in one call, as huge pages where the system allows,
// before the copy, and the damaged samples are zeroed on every core.
namespace quillbarrow::scan {

std::vector<float> scanInputCopy(std::span<const float> mono);

struct ScanInput {
    std::vector<float> mono;           // the copy, as scanInputCopy makes it
    std::vector<double> segmentTempos; // the tempo of each whole window of the copy (0: none)
};

// The copy and the tempos of its whole `windowSeconds` windows, exactly as estimated on the
// copy. When the mix holds no damaged sample, the tempos are estimated on the original while one
// thread makes the copy, so the copy adds no time of its own; `mono` must stay unchanged until
// this returns.
ScanInput prepareScanInput(std::span<const float> mono, double windowSeconds);

} // namespace quillbarrow::scan
