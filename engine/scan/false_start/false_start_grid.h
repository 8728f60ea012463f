#pragma once

#include "model/audio_graph.h"

#include <cstdint>
#include <vector>

// Where added music enters and leaves against the beat of the music it was added to. A part the
// song brings in for a few bars (a lead, a vocal, a riff) enters on its beat and leaves on it: it
// belongs to the song's own arrangement. A track started by mistake starts wherever the DJ pressed
// play and is cut wherever the DJ pulled it back, off the beat of the playing track. Pure; any
// thread.
namespace quillbarrow::scan {

struct PartOnBeat {
    bool valid = false;    // a grid was found on both sides
    double onsetOff = 0.0; // seconds from the onset to the nearest beat
    double cutOff = 0.0;   // the same for the cut
};

// The onset against the beat grid of the seconds before it and the cut against that of the
// seconds after it (neither holds the added music), each asked at the window tempo there.
PartOnBeat partOnBeat(const PlanarChannels& channels, uint32_t rate,
                      const std::vector<double>& windowTempos, double onset, double cut);

// Whether both edges of the added music lie on the beat: the song's own part.
bool entersAndLeavesOnBeat(const PartOnBeat& part);

// How much of a beat of its own the stretch [start, end) (seconds) adds to the music either side
// of it: the clash onset envelope's bars folded on the grid of the sides, the stretch above them
// (readGridAcross's addedPhases). A track started by mistake plays its notes and hits wherever
// the DJ pressed play, off the grid of the playing track; a lead, a riser or a filter opening of
// the song itself plays on that grid. -1 where the sides give no grid.
double beatAddedByPart(const PlanarChannels& channels, uint32_t rate,
                       const std::vector<double>& windowTempos, double start, double end);

// Whether the added music plays no beat of its own: the song's own part, or too little to tell.
bool addsNoBeatOfItsOwn(double beatAdded);

} // namespace quillbarrow::scan
