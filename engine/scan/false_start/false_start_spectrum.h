#pragma once

#include "model/audio_graph.h"

#include <cstdint>
#include <span>

// What the spectrum of the mids says about the music a rise added. A track started by mistake is
// another record: its notes lie where the playing track had next to nothing, and the playing
// track goes on under it. The playing track's own changes (a filter opening or closing, a fill, a
// loop of its own bars, its drums coming back) add power where the music either side already had
// it. Pure; any thread.
namespace quillbarrow::scan {

// What the mids held over [onset, cut) s add to the music either side (the seconds before the
// onset and after the cut), read over the frequency bins.
struct AddedMidPower {
    // The share of the added power in bins where the music either side had under a fifth of it.
    double newShare = -1.0;
    // The share of the power added in bins the seconds before had next to nothing in that the
    // seconds after still hold: music that goes on past the cut.
    double keptShare = -1.0;
    // The share of the power added in new bins that a part of the song given plays as well (the
    // largest over the parts given): the song's own music again. -1 where no part was given or
    // read.
    double heardInSongShare = -1.0;
};

// A stretch of the audio, seconds.
struct SecondsSpan {
    double from = 0.0, to = 0.0;
};

// The shares, all -1 where the audio leaves no seconds on one side or too few between the edges;
// the kept share -1 where nothing was added in bins empty before. `songParts` are stretches of the
// song (its full part before or after a quieter one) that the added music is compared with.
AddedMidPower addedMidPower(const PlanarChannels& channels, uint32_t rate, double onset, double cut,
                            std::span<const SecondsSpan> songParts = {});

// Whether the spectra were read: the audio holds the seconds on both sides and the held stretch.
bool heardBothSides(const AddedMidPower& added);

// Whether the added music only lifts what the music either side already played: the song's own.
bool addsOnlyWhatWasPlaying(const AddedMidPower& added);

// Whether most of the added power lies where the music either side had next to nothing: notes of
// another record, which the song's own part coming back, or played on its grid, does not bring.
bool bringsNotesOfItsOwn(const AddedMidPower& added);

// Whether most of the added music is what a part of the song given plays: the song coming back.
bool playedByTheSong(const AddedMidPower& added);

// Whether the added music plays on after the mids fell: a deck brought in and turned down by the
// DJ's EQ, or the song's own part, where a track started by mistake is gone with the cut.
bool playsOnPastTheCut(const AddedMidPower& added);

} // namespace quillbarrow::scan
