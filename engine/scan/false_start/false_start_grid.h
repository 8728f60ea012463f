#pragma once

#include "model/audio_graph.h"

#include <cstdint>
#include <vector>

// Where added music plays against the beat of the music it was added to. A part the song brings
// in for a few bars (a lead, a riser, a filter opening) plays on its grid; a track started by
// mistake plays its notes and hits wherever the DJ pressed play. Pure; any thread.
namespace quillbarrow::scan {

// How much of a beat of its own the stretch [start, end) (seconds) adds to the music either side
// of it: the clash onset envelope's bars folded on the grid of the sides, the stretch above them
// (readGridAcross's addedPhases). A track started by mistake plays its notes and hits wherever
// the DJ pressed play, off the grid of the playing track; a lead, a riser or a filter opening of
// the song itself plays on that grid. -1 where the sides give no grid.
double beatAddedByPart(const PlanarChannels& channels, uint32_t rate,
                       const std::vector<double>& windowTempos, double start, double end);

// Whether the added music plays on the grid of the music around it, read there: the record's own
// part, or too little of a beat to tell.
bool playsOnTheBeatAround(double beatAdded);

} // namespace quillbarrow::scan
