#pragma once

#include "studio/deck_view.h"

namespace quillbarrow::studio {

// The largest shift of B the transition render searches, in seconds either way.
inline constexpr double kMaxAlignmentSeconds = 0.08;

// How far deck B's kicks around its in phrase (bIn, seconds) trail deck A's around its out
// phrase (aOut), found by correlating the low-band onset envelopes of four-second windows
// centred on the two points at lags of 1 ms up to ±maxShiftSeconds. Positive: B's kicks come
// later in its window, so B should start that much later in its source. 0 when a window does
// not fit inside its deck, the envelopes are too short, or no lag correlates at all.
double alignDecks(const DeckView& a, const DeckView& b, uint32_t rate, double aOut, double bIn,
                  double maxShiftSeconds);
double alignDecks(const PlanarChannels& a, const PlanarChannels& b, uint32_t rate, double aOut,
                  double bIn, double maxShiftSeconds);

} // namespace quillbarrow::studio
