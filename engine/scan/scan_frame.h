#pragma once

#include "scan/scan_types.h"

#include <span>

// The mix check: listens through a whole mono mix and returns what sounds wrong in it. The
// window tempos are measured first on the calling thread (with helpers); then four detector
// threads (levels and then tempo changes, touches, loops, timing and clashes) run side by side
// on the same read-only input, the long stages sharing out their work among helpers of their
// own. Findings come back sorted by start.
//
// Every thread started here is joined before scanMix returns or throws. A failure of any
// detector (or a thread that could not be started) is raised on the calling thread after all
// have been joined, the first in detector order; no findings are returned then.
namespace quillbarrow::scan {

// `segmentTempos`: the tempo estimate of each whole 30-second window (0 for none). `callback`
// may be empty; it is called from any of the scan's threads, never two calls at once, and last
// with 1.0 and "done" on the calling thread. `workers` limits the threads of the parallel stages
// (0: the cores this process may use, at most 8); the result does not depend on it.
Findings scanMix(std::span<const float> mono, uint32_t rate,
                 const std::vector<double>& segmentTempos, const Options& options,
                 const ScanCallback& callback, size_t workers = 0);

// The same on a mix handed over: it is scanned where it lies (damaged samples are zeroed in
// it), which saves a copy of the whole mix.
Findings scanMix(std::vector<float>&& mono, uint32_t rate, const std::vector<double>& segmentTempos,
                 const Options& options, const ScanCallback& callback, size_t workers = 0);

// The same on a mix of one channel that holds no damaged sample (as prepareSharedScanInput
// leaves it): read where it lies, without a copy. It must stay unchanged until this returns.
Findings scanCleanMix(const PlanarChannels& mono, uint32_t rate,
                      const std::vector<double>& segmentTempos, const Options& options,
                      const ScanCallback& callback, size_t workers = 0);

} // namespace quillbarrow::scan
