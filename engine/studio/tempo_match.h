#pragma once

#include "studio/deck_view.h"
#include "studio/time_stretch.h"
#include "studio/timeline.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quillbarrow::studio {

// Brings a deck from its own tempo to the transition tempo: `speed` = transition BPM ÷ deck BPM.
// With key lock the tempo changes and the pitch stays (timeStretch); without it the deck is
// resampled to nearest(rate ÷ speed) and played back at rate, so tempo and pitch move together.
// A speed within 1e-6 of 1 leaves the deck as it is.
//
// Only frames [wanted.from, wanted.to) of the tempo-matched deck are made (cut to the deck), and
// they equal the same frames of the whole deck matched in one go: the resampler starts on an
// input frame whose output position is a whole frame and keeps a margin of context either side;
// the stretcher cuts the deck on its own fixed grid.
struct TempoMatch {
    double speed = 1.0;
    bool keylock = true;
    StretchEngine engine = StretchEngine::Crisp; // for key lock
};

// Frames of the whole tempo-matched deck made from `frames` input frames.
int64_t tempoMatchedFrames(int64_t frames, uint32_t rate, const TempoMatch& match);

// The wanted frames of the tempo-matched deck, or the reason there are none. Never throws.
Expected<DeckWindow> tempoMatchWindow(const PlanarChannels& deck, uint32_t rate,
                                      const TempoMatch& match, FrameRange wanted);

} // namespace quillbarrow::studio
