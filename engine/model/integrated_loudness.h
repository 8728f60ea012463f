#pragma once

#include "model/audio_graph.h"

#include <cstdint>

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

} // namespace quillbarrow::metrics
