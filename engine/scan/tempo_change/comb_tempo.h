#pragma once

#include "model/audio_graph.h"

#include <cstdint>
#include <vector>

// The tempo of a stretch read finely from its onsets: the beat rate whose harmonic comb gathers
// the most of the onset envelope's energy in phase. A beat grid's tempo may settle on one of a
// few neighbouring readings of the same steady music (a couple of percent apart); the comb reads
// the rate the onsets keep over the whole stretch, to a fraction of a percent.
namespace quillbarrow::scan {

// The onset rate (BPM) of the onset envelope `envelope` (one value every `hopSeconds`) between
// `lowBpm` and `highBpm`; 0 where the envelope is empty or holds no onsets.
double combTempo(const std::vector<float>& envelope, double hopSeconds, double lowBpm,
                 double highBpm);

// The onset rate (BPM) of the low band over [from, to) seconds (clamped to the audio) between
// `lowBpm` and `highBpm`; 0 where the stretch is shorter than `minSeconds` or holds no onsets.
double combTempoOf(const PlanarChannels& channels, uint32_t rate, double from, double to,
                   double lowBpm, double highBpm, double minSeconds);

} // namespace quillbarrow::scan
