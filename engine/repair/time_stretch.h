#pragma once

#include "audio_graph.h"

#include <cstdint>
#include <string>

namespace quillbarrow::studio {

// Changes the tempo of planar channels by `factor` (2 plays twice as fast) without changing
// their pitch: round(F ÷ factor) frames per channel, aligned with the input. A factor within
// 1e-6 of 1 gives a copy. Never throws: on failure (no audio, a factor that is not a positive
// number between 1/64 and 64, or a failing time-pitch processor) returns no channels and, when
// `error` is given, writes "time stretch engine: …" or "time stretch render: …" into it.
PlanarChannels timeStretch(const PlanarChannels& channels, uint32_t sampleRate, std::string* error,
                           double factor);

} // namespace quillbarrow::studio
