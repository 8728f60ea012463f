#pragma once

#include "model/audio_graph.h"

#include <cstdint>

// What the music under a quiet stretch says about where the quiet came from. The mix losing
// level (a fader pulled down, a channel dropping out) leaves the music as it was, only quieter:
// every band at every moment falls by about the same amount against the same place of the bars
// around it. A produced quiet stretch (an intro, a breakdown, a filter sweep, a stop) is another
// part of the song: the pattern under it is not the pattern of the bars around it. Pure; any
// thread.
namespace quillbarrow::scan {

// Whether the music over [from, to) s is that of the bars `barSeconds` long before or after it at
// one gain: at some whole number of bars away that clears the stretch, the band levels under it
// differ from those there by nearly the same number of dB throughout, and by about as many in
// each band. True when no bar is known
// (nothing to judge by) or no such place lies inside the audio.
bool sameMusicQuieter(const PlanarChannels& channels, uint32_t rate, double from, double to,
                      double barSeconds);

// Whether [from, to) s is long enough for sameMusicQuieter to read the music under it: its edges
// left out, a second or more remains.
bool longEnoughToCompare(double from, double to);

} // namespace quillbarrow::scan
