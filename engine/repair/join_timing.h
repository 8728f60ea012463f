#pragma once

#include "model/audio_graph.h"
#include "repair/match_types.h"

#include <cstdint>

namespace quillbarrow::repair {

// Checks one join to the sample: correlates ±80 ms of the recording around the join with the mix
// within ±120 ms of the join's mix position (first channels only). When they agree well, moves
// the join's mix position and mix window onto the best match and returns true; otherwise leaves
// the join unchanged.
bool verifyJoinTiming(MatchEnd& end, const PlanarChannels& mix, const PlanarChannels& recording,
                      uint32_t sampleRate);

// Level of the recording over the mix at one join (dB, positive when the recording is louder):
// RMS of the join's recording window over RMS of its mix window; 0 when either is empty or
// silent.
double joinLevelDb(const MatchEnd& end, const PlanarChannels& mix, const PlanarChannels& recording,
                   uint32_t sampleRate);

} // namespace quillbarrow::repair
