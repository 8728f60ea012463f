#pragma once

#include "model/audio_graph.h"

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace quillbarrow {

// Onset strength at short hops: how much the low-band (below about 150 Hz) and, unless
// `lowBandOnly`, the full-band log energy rose over the last `windowHops` hops; 0 where it fell
// or stayed. One value per whole hop of [firstFrame, endFrame) (clamped to the audio); the first
// `windowHops` values are 0. Empty when the hop or window is below 1, the range is empty or
// holds fewer than 3 × windowHops hops. Damaged samples (NaN, infinite) read as silence.
//
// Pure: keeps no state and may run on any number of threads at once.
std::vector<float> lowBandEnvelope(const PlanarChannels& channels, uint32_t sampleRate,
                                   int64_t firstFrame, int64_t endFrame, int32_t hop,
                                   int32_t windowHops, bool lowBandOnly);

// Both envelopes of one stretch from a single pass over the samples: `low` as lowBandEnvelope
// gives it with lowBandOnly, `full` as it gives it without. Both empty when it gives nothing.
struct OnsetEnvelopes {
    std::vector<float> low;
    std::vector<float> full;
};
OnsetEnvelopes lowAndFullBandEnvelopes(const PlanarChannels& channels, uint32_t sampleRate,
                                       int64_t firstFrame, int64_t endFrame, int32_t hop,
                                       int32_t windowHops);

// Where `pattern` best matches inside `signal`: (position, score), the position being the offset
// of the best normalised cross-correlation refined between neighbouring offsets by a parabola,
// the score that correlation at the best whole offset. (0, −1) when the pattern has fewer than
// 16 values, is longer than the signal or is flat.
std::pair<double, double> bestTemplateOffset(std::span<const float> pattern,
                                             std::span<const float> signal);

} // namespace quillbarrow
