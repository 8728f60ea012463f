#pragma once

#include "analysis/spectral_shift.h"
#include "model/audio_graph.h"
#include "repair/match_types.h"

#include <cstdint>
#include <vector>

namespace quillbarrow {

// Mean power spectrum (fftSize ÷ 2 + 1 bins) of the channel sum over [start, end), from
// Hann-windowed frames at half-frame hops; all zeros when fewer than fftSize frames remain after
// clamping the range to the audio.
std::vector<double> averagedPowerSpectrum(const PlanarChannels& channels, int64_t start,
                                          int64_t end, int32_t fftSize);

namespace repair {

// Pitch of the recording minus pitch of the mix at one join (cents, positive when the recording
// is sharp), from the averaged spectra of the join's two windows.
PitchOffset measurePitchOffset(const MatchEnd& end, const PlanarChannels& mix,
                               const PlanarChannels& recording, uint32_t sampleRate);

} // namespace repair
} // namespace quillbarrow
