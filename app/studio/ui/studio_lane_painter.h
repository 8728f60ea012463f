#pragma once

#include "studio/studio_state.h"

class QPainter;

namespace morrowdale::studioui {

// Drawing one timeline lane of the studio: the deck's three-band waveform where the deck sounds,
// the selection, the beat grid anchored at B's entry, the deck's kicks, the "B enters" and "Bass
// swap" markers, the cue point, the playhead while playing, and the lane's title. Everything is
// read from the state on every call; nothing is cached.
namespace lane {

// Lines of the beat grid drawn at most per lane: a tempo from outside that would put more beats
// in view only thins the grid, it never makes the repaint run long.
inline constexpr int kMaxGridLines = 4000;

// One column per point: blue for the low band's share, orange for the mids, white for the highs.
void drawWaveform(QPainter& painter, const StudioState& state, StudioState::Deck deck, double w,
                  double h);
void draw(QPainter& painter, const StudioState& state, int laneIndex, double w, double h);

// The timeline second under lane x.
double timeAt(const StudioState& state, double x, double w);

} // namespace lane

} // namespace morrowdale::studioui
