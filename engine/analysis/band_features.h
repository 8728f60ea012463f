#pragma once

#include "model/audio_graph.h"

#include <array>
#include <cstdint>
#include <vector>

namespace quillbarrow {

// One feature row: natural-log energies of the low (below 180 Hz), mid (180–2200 Hz) and high
// (above 2200 Hz) band, in that order, over 40 ms.
using BandTriple = std::array<float, 3>;

// Rows per second of threeBandFeatures; callers count positions in these rows.
inline constexpr int kBandFeatureRowsPerSecond = 25;

// A feature row's natural-log energy in dB (10 / ln 10).
inline constexpr double kBandFeatureNatsToDb = 4.3429;

// Three-band log energies per 40 ms hop (the nearest whole frame count to rate ÷ 25), summed
// over the channels; a trailing partial hop is dropped. Empty for rate 0 or no channel. Silence
// reads ln(1e-10) in every band.
//
// Pure: keeps no state and may run on any number of threads at once.
std::vector<BandTriple> threeBandFeatures(const PlanarChannels& channels, uint32_t sampleRate);

// The same rows as threeBandFeatures, the audio shared out over the cores in stretches of
// `rowsPerStretch` rows. Each stretch starts its filters a second early, by which time they have
// forgotten where they started, so the rows are those of the single pass. For long audio (an
// hour's mix) that is searched right away.
std::vector<BandTriple> threeBandFeaturesShared(const PlanarChannels& channels, uint32_t sampleRate,
                                                int64_t rowsPerStretch = 15000);

// The same as threeBandFeatures of a copy of the frames [firstFrame, endFrame), without the copy.
std::vector<BandTriple> threeBandFeaturesOfRange(const PlanarChannels& channels,
                                                 uint32_t sampleRate, uint64_t firstFrame,
                                                 uint64_t endFrame);

} // namespace quillbarrow
