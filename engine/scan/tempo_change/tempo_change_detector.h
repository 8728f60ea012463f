#pragma once

#include "scan/scan_types.h"

// The tempo stage of the mix check: the beat-grid tempo of every 30-second window, which the
// other detectors read, and the tempo changes found in that list once they have run.
namespace quillbarrow::scan {

// The window tempos (BPM, 0 where no valid grid was found), one per segment tempo. The windows
// are spread over `workers` threads (the caller included), fetched one at a time.
std::vector<double> runTempoDetector(const PlanarChannels& channels, uint32_t rate,
                                     const std::vector<double>& segmentTempos,
                                     const StageReporter& reporter, size_t workers);

// Appends a tempo change where the tempo moves by tempoChangeMinPercent … 8 % and holds, unless
// a silence of the levels list lies near it. The changes are placed on up to `workers` threads.
void findTempoChanges(const PlanarChannels& channels, uint32_t rate,
                      const std::vector<double>& windowTempos, const Options& options,
                      Findings& result, const Findings& levels, size_t workers = 1);

} // namespace quillbarrow::scan
