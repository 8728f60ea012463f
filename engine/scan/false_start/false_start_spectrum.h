#pragma once

#include "model/audio_graph.h"

#include <cstdint>

// What the spectrum of the mids says about the music a rise added. A track started by mistake is
// another record: its notes lie where the playing track had next to nothing, and the playing
// track goes on under it. The playing track's own changes (a filter opening or closing, a fill, a
// loop of its own bars, its drums coming back) add power where the music either side already had
// it. Pure; any thread.
namespace quillbarrow::scan {

// The share of the mid-band power added over [onset, cut) s (against the seconds before the onset
// and after the cut) that lies in frequency bins where the music either side had under a fifth of
// it. -1 where the audio leaves no seconds on one side or too few between the edges.
double newMidPowerShare(const PlanarChannels& channels, uint32_t rate, double onset, double cut);

// Whether the added music only lifts what the music either side already played: the song's own.
bool addsOnlyWhatWasPlaying(double newShare);

} // namespace quillbarrow::scan
