#pragma once

#include "model/audio_graph.h"
#include "repair/match_types.h"

#include <cstdint>

namespace quillbarrow::repair {

// The speed and position of one join measured on the samples: short onset-envelope pieces of the
// recording window are found in the mix and a straight line through their deviations gives the
// speed correction (slope) and the position correction (offset).
struct SpeedFit {
    double speed = 1.0;      // mix time per recording time
    double offset = 0.0;     // seconds to add to the join's mix position
    double confidence = 0.0; // mean envelope correlation of the pieces used
    bool valid = false;
};

// Refines the speed of a found join; `margin` (seconds) widens the mix search of each piece.
SpeedFit refineAnchorSpeed(const MatchEnd& end, const PlanarChannels& mix,
                           const PlanarChannels& recording, uint32_t sampleRate, double margin);

// Moves the join by a valid fit: new mix position, speed and confidence, mix window re-centred.
void applySpeedFit(MatchEnd& end, const SpeedFit& fit);

} // namespace quillbarrow::repair
