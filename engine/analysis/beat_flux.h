#pragma once

#include "model/audio_graph.h"

#include <cstdint>

namespace quillbarrow {

// The mean spectral flux (the rise of the linear magnitudes, summed over the bins) at the beats
// of a grid and at the points half a beat after them, each the best over a few common offsets
// of up to 20 ms. The grid's beats are `firstBeatFrame` + k · `periodFrames` (frames of
// `channels`, averaged over the channels), those inside [`fromFrame`, `toFrame`); at most 128 of
// them, spread evenly, are read. Both 0 when no beat lies there, or the rate or period is no
// positive number.
//
// Pure: keeps no state and may run on any number of threads at once.
struct HalfBeatFlux {
    double onBeats = 0.0;
    double offBeats = 0.0;
};
HalfBeatFlux halfBeatFlux(const PlanarChannels& channels, uint32_t sampleRate, int64_t fromFrame,
                          int64_t toFrame, double firstBeatFrame, double periodFrames);

} // namespace quillbarrow
