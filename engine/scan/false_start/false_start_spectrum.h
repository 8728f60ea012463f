#pragma once

#include "model/audio_graph.h"

#include <cstdint>

// What the fine spectrum of the mids says about the music a rise added. A record started by
// mistake is another record: its notes lie where the playing track had next to nothing either
// side of it. The playing track's own changes (a filter opening or closing, a fill, its drums
// coming back) add power where the music either side already had it, and a part of its own that
// it played before plays the same notes again. Pure; any thread.
namespace quillbarrow::scan {

// What the mids held over [onset, cut) s add to the music either side (the seconds before the
// onset and after the cut).
struct AddedNotes {
    // The share of the added power (over the louder side, bin by bin) in bins where neither side
    // had a fifth of it; -1 where the audio leaves no seconds on one side or too few between.
    double newShare = -1.0;
    // The most of the power added in new bins that one stretch of the minute before the burst
    // plays as loud (within 3 dB); 0 where nothing was new or nothing lies before.
    double heardBeforeShare = 0.0;
};

// The new share alone; with `lookBack`, the minute before is searched for the new notes too
// (the costlier part).
AddedNotes addedNotes(const PlanarChannels& channels, uint32_t rate, double onset, double cut,
                      bool lookBack = true);

// Whether most of the added power lies where the music either side had next to nothing: notes of
// another record.
bool bringsNotesOfItsOwn(const AddedNotes& added);

// Whether a stretch of the minute before plays the new notes: the record's own part again.
bool heardBefore(const AddedNotes& added);

} // namespace quillbarrow::scan
