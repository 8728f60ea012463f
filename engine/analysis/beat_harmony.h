#pragma once

#include "model/audio_graph.h"

#include <array>
#include <cstdint>
#include <vector>

namespace quillbarrow {

// The pitch classes that sound in each beat of a grid: the spectrum of a frame in the middle of
// beat k (from firstBeatSeconds + k · beatSeconds to the next beat) of the channel average,
// its magnitudes between about 80 and 2000 Hz folded onto the twelve pitch classes and scaled
// to sum 1 (all 0 where nothing sounds, or the frame reaches outside the audio). One profile
// per beat firstK … lastK.
//
// Pure: keeps no state and may run on any number of threads at once.
using BeatChroma = std::array<float, 12>;
std::vector<BeatChroma> beatChromas(const PlanarChannels& channels, uint32_t sampleRate,
                                    double firstBeatSeconds, double beatSeconds, int64_t firstK,
                                    int64_t lastK);

// How far the pitch classes of the two beats from beat i on lie from those of the two beats
// before it: 1 minus the cosine of their sums (0 where either is silent or i has no two beats
// either side). Chords change on bar starts far more often than inside a bar.
double harmonicChange(const std::vector<BeatChroma>& chromas, size_t i);

} // namespace quillbarrow
