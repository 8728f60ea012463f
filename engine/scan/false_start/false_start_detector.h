#pragma once

#include "scan/scan_types.h"

#include <vector>

namespace quillbarrow::scan {
class SharedBandFeatures;
}

// False starts: another track's mids that come in over the playing music for a few seconds and
// go away again, read from the mid band of the band features.
namespace quillbarrow::scan {

// Appends false starts that no silence, dropout or gap already in `findings` overlaps. With the
// window tempos, added music that enters and leaves on the beat is taken for the song's own part.
void findFalseStarts(const PlanarChannels& channels, uint32_t rate, const Options& options,
                     Findings& findings, const std::vector<double>& windowTempos = {},
                     SharedBandFeatures* features = nullptr);

} // namespace quillbarrow::scan
