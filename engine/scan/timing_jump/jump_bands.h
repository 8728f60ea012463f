#pragma once

#include "model/audio_graph.h"

#include <cstdint>
#include <vector>

// Onset envelopes of a stretch in three bands on one time base: below about 150 Hz (kicks,
// bass), 150–2200 Hz (the snare's body, chords) and above 2200 Hz (hats, the snare's crack).
// Each is the rise of the band's smoothed log energy over `windowHops` hops, as
// lowBandEnvelope gives it. A timing jump moves every band alike, while a hit that varies from
// bar to bar seldom sounds in all of them; and the hats of a band of their own mark the beats
// finely where the kicks are sparse or syncopated.
namespace quillbarrow::scan {

struct BandEnvelopes {
    std::vector<float> low, mid, high; // all empty when the stretch gives no envelope
};

BandEnvelopes jumpBandEnvelopes(const PlanarChannels& channels, uint32_t rate, int64_t firstFrame,
                                int64_t endFrame, int32_t hop, int32_t windowHops);

} // namespace quillbarrow::scan
