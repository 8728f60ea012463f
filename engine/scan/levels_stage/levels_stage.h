#pragma once

#include "scan/false_start/false_start_detector.h"
#include "scan/scan_readings.h"
#include "scan/scan_types.h"

namespace quillbarrow::scan {
class SharedBandFeatures;
}

// The levels stage of the mix check: silence, dropouts and gaps from the 10-ms level curve
// against its near and wide surroundings, and false starts from the mid band of the band
// features. Runs on one detector thread and writes only that thread's finding list.
namespace quillbarrow::scan {

// The thread body: drops, then false starts, then stage "levels" complete.
// `features`, when given, holds the whole mix's band features shared with the loops.
void runLevelsDetector(const ScanReadings& readings, Findings& findings);

// Appends silences, dropouts and gaps, then removes the dropouts that lie on a gap.
void findLevelDrops(const PlanarChannels& channels, uint32_t rate, const Options& options,
                    Findings& findings, const std::vector<double>& windowTempos);

// Removes the gaps whose quiet passage the audio plays again elsewhere, band for band: a finished
// record's own quiet part (a DJ's fader pulled down leaves a mixture heard once).
void dropGapsTheRecordRepeats(const PlanarChannels& channels, uint32_t rate, const Options& options,
                              Findings& findings, SharedBandFeatures* features = nullptr);

} // namespace quillbarrow::scan
