#pragma once

#include "model/audio_graph.h"

#include <memory>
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

// The mix a scan reads where it lies: the audio model's own analysis buffer, held by a handle
// that keeps it unchanged (AudioGraph::sharedMonoAnalysisChannels), with no damaged sample in it.
struct SharedScanInput {
    std::shared_ptr<const PlanarChannels> channels; // one channel
    std::vector<double> segmentTempos;              // as in ScanInput
};

// The same as prepareScanInput without the copy of a clean mix: `mono` (one channel) itself is
// handed on; only a mix with damaged samples is copied (as scanInputCopy makes it), and its
// tempos are estimated on the copy.
SharedScanInput prepareSharedScanInput(std::shared_ptr<const PlanarChannels> mono,
                                       double windowSeconds);

} // namespace quillbarrow::scan
