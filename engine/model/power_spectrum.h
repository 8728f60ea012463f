#pragma once

#include "model/audio_graph.h"

#include <cstdint>
#include <vector>

// The averaged spectrum of a stretch of audio, for measures that compare where its power lies
// (a pitch offset between two recordings, the notes a stretch adds to the music around it).
// Pure; any thread.
namespace quillbarrow {

// Mean power spectrum (fftSize ÷ 2 + 1 bins) of the channel sum over [start, end), from
// Hann-windowed frames at half-frame hops; all zeros when fewer than fftSize frames remain after
// clamping the range to the audio.
std::vector<double> averagedPowerSpectrum(const PlanarChannels& channels, int64_t start,
                                          int64_t end, int32_t fftSize);

} // namespace quillbarrow
