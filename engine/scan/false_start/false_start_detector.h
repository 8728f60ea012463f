#pragma once

#include "scan/scan_types.h"

#include <vector>

namespace quillbarrow::scan {
class SharedBandFeatures;
}

// False starts: another record's music that comes in over the playing music for a few seconds
// and goes away again (the thresholds and what they mean: false_start_rules.h).
namespace quillbarrow::scan {

// Appends false starts that no silence, dropout or gap already in `findings` overlaps. With the
// window tempos, added music that plays on the beat of the music around it is taken for the
// record's own part.
void findFalseStarts(const PlanarChannels& channels, uint32_t rate, const Options& options,
                     Findings& findings, const std::vector<double>& windowTempos = {},
                     SharedBandFeatures* features = nullptr);

} // namespace quillbarrow::scan
