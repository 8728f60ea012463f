#pragma once

#include "model/audio_graph.h"

#include <cstdint>
#include <vector>

namespace quillbarrow::metrics {

// Gated integrated loudness (ITU-R BS.1770 K-weighting, 400 ms blocks every 100 ms, absolute gate
// at −70 LUFS, relative gate 10 LU below), in LUFS; −70 when nothing passes the gates or the
// audio is shorter than one block. Channels are weighted as libebur128 maps them by default.
//
// The K-weighting filter is a recursion over the whole audio, so it is run in fixed stretches of
// about 25 s, each started from a one-second lead-in of the audio before it, on up to `threads`
// threads. The filter forgets its start within a few thousand samples, so the reading equals one
// serial pass far below any shown precision, and since the stretches do not depend on the thread
// count, the result is the same for any number of threads.
double integratedLoudness(const PlanarChannels& channels, uint32_t sampleRate, unsigned threads);

// The pieces of that reading, for callers that work out the loudness of audio they produce in
// stretches without keeping it: the segment is 100 ms of frames, a stretch 256 segments.
uint64_t loudnessSegmentFrames(uint32_t sampleRate);
inline constexpr uint64_t kLoudnessStretchSegments = 256;

// K-weights x[leadFrom, to) from rest and adds the squared output of each whole or partial
// segment of `segment` frames from `from` on into sums (one entry per segment). The lead-in
// [leadFrom, from) only settles the filter; a one-second lead-in matches one serial pass.
void kWeightedSegmentSums(uint32_t sampleRate, const float* x, uint64_t leadFrom, uint64_t from,
                          uint64_t to, uint64_t segment, double* sums);

// The gated loudness of per-channel segment sums (sums[c][k], the same count for each channel):
// 400 ms blocks of four segments every segment, the channels weighted as above.
double gatedLoudness(const std::vector<std::vector<double>>& sums, uint64_t segment);

} // namespace quillbarrow::metrics
