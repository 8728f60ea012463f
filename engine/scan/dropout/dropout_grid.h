#pragma once

#include "model/audio_graph.h"

#include <cstdint>
#include <vector>

// Where a brief fall lies on the beat grid of the music around it. The mix losing signal has
// nothing to do with the music's grid: it starts and ends anywhere. A fall the music makes
// itself (a gated chord, a stab cut short, a rest before the next hit) is written on the grid:
// it starts where a note ends on a sixteenth and ends where the next one starts. Pure; any
// thread.
namespace quillbarrow::scan {

struct FallOnGrid {
    bool valid = false;     // a grid was found around the fall
    double sixteenth = 0.0; // seconds
    double barSeconds = 0.0;
    double startPhase = 0.0; // seconds from the nearest sixteenth, in (-s/2, s/2]
    double endPhase = 0.0;
    double firstBeatSeconds = 0.0; // a beat of the grid
};

// The grid of the music within a few seconds of [startSec, endSec), asked at the window tempo
// of its start (none when the list is empty or the tempo there is 0), and the fall's edges on it.
FallOnGrid fallOnGrid(const PlanarChannels& channels, uint32_t rate,
                      const std::vector<double>& windowTempos, double startSec, double endSec);

} // namespace quillbarrow::scan
