#pragma once

#include "analysis/band_features.h"
#include "model/audio_graph.h"

#include <cstdint>
#include <vector>

namespace quillbarrow {

// How far the downbeat context reaches beyond each side of the analysed stretch, in seconds.
inline constexpr double kDownbeatContextSeconds = 30.0;

// What the downbeat placement reads: a found grid and the onset envelopes and band features of
// the context [contextStart, contextEnd) seconds (envelopes at hopSeconds, features at 25 rows
// per second, both starting at contextStart).
struct DownbeatInput {
    double firstBeatSeconds = 0.0;
    double beatSeconds = 0.0;
    double hopSeconds = 0.0;
    double contextStart = 0.0;
    double contextEnd = 0.0;
    const std::vector<float>* low = nullptr;
    const std::vector<float>* full = nullptr;
    const std::vector<BandTriple>* features = nullptr;
    // The audio the grid was found in, for the chords of its beats; none leaves them out.
    const PlanarChannels* channels = nullptr;
    uint32_t sampleRate = 0;
};

// The downbeat (0 … 15) of a grid from its beats in the context: the bar position is the beat
// of four with the most bass (and some full-band) emphasis, the largest change of the pitch
// classes sounding (chords change on the bar) and the least backbeat, the phrase position the bar
// start of four after the bar that differs most from its neighbours, with the largest timbre
// change. 0 when the context is too short or holds fewer than 16 beats.
int32_t placeDownbeat(const DownbeatInput& input);

} // namespace quillbarrow
