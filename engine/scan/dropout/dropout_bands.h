#pragma once

#include "model/audio_graph.h"

#include <cstdint>

// Whether a band of the music sounds on through a deep fall. The mix losing signal, a fader
// pulled or a cable cut, takes every band down together: what the music plays there lies under
// the fall at one distance in the lows, the mids and the highs alike. A rest of the music itself
// stops some instruments while others ring on: the bass note ends before the downbeat and the
// hats' tail goes on at its level. Pure; any thread.
namespace quillbarrow::scan {

// Whether, over [startSec, endSec), one band that carries the music there (within a few tens of
// dB of the loudest band) stays near the level the music has just before the fall and at the
// same place of the bars `barSeconds` before and after it, while another band falls far deeper.
bool bandSoundsOnThrough(const PlanarChannels& channels, uint32_t rate, double startSec,
                         double endSec, double barSeconds);

// Whether, over [startSec, endSec), the low band falls far deeper under the music just before the
// fall than the high band does, the high band falling no more than some 20 dB under it: the
// kick's or the bass's sample ended while the hats and the top of the chords ring on.
bool lowsEndUnderHighs(const PlanarChannels& channels, uint32_t rate, double startSec,
                       double endSec);

} // namespace quillbarrow::scan
