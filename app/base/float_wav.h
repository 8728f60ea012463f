#pragma once

#include "base/result.h"

#include <QByteArray>

#include <cstdint>

namespace morrowdale {

// The header of a RIFF WAVE file of 32-bit IEEE float samples (format tag 3, a "fact" chunk),
// up to the start of the interleaved sample data. Project files store their audio this way so
// that samples above full scale survive a save unchanged (integer formats and the export path
// clamp them), in the layout of the engine's PCM exchange block, which can follow as it is.
// A failure when the data would pass the 4 GiB a RIFF header can describe, or the format is
// empty.
Result<QByteArray, Failure> floatWavHeader(uint32_t channels, uint32_t sampleRate, uint64_t frames);

} // namespace morrowdale
