#pragma once

#include "model/audio_graph.h"
#include "repair/anchor_search.h"
#include "repair/match_types.h"

#include <cstdint>

namespace quillbarrow::repair {

// A matched replacement: what the match found and the recording as finally prepared (after tempo
// and pitch matching), ready to be stored.
struct TransitionMatch {
    MatchReport report;
    PlanarChannels recording;
};

// Runs the matching steps on a recording already at the mix's rate and channel layout: search
// both joins, correct the tempo and the pitch when asked and needed (searching again after each),
// check both joins to the sample, and measure peaks and join levels. Reads the mix only. Throws
// std::runtime_error with the message of the step that failed.
TransitionMatch matchPreparedRecording(const PlanarChannels& mix, uint32_t sampleRate,
                                       FeatureRows mixFeatures, PlanarChannels recording,
                                       const MatchParams& params, bool tempoMatch, bool pitchMatch);

} // namespace quillbarrow::repair
