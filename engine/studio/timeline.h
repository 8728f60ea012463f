#pragma once

#include "studio/transition_spec.h"

#include <cstdint>

namespace quillbarrow::studio {

// The phrase timeline of a transition, in seconds of the output (which starts at 0): A plays
// from `aSourceStart` of its prepared audio, B enters on A's out phrase at `bEnter`, the low
// bands swap at `swap`, both decks reach their after-swap levels one beat later at `aOutStart`,
// A has faded out by `aEnd` and B plays alone until `end`.
struct Timeline {
    double beat = 0.0;
    double phrase = 0.0;
    double bEnter = 0.0; // also the lead: how long A plays before its out phrase
    double swap = 0.0;
    double aOutStart = 0.0;
    double aEnd = 0.0;
    double end = 0.0;
    double aSourceStart = 0.0; // seconds of prepared A at output time 0
};

// The timeline for a transition at spec.bpm whose A out phrase lies `aOut` seconds into the
// prepared (tempo-matched) deck A. Needs spec.bpm > 0.
Timeline makeTimeline(const TransitionRenderSpec& spec, double aOut);

// Output frames of a timeline: nearest(end × rate), halves away from zero.
int64_t outputFrames(const Timeline& timeline, uint32_t rate);

// Frames [from, to) of a prepared deck, possibly reaching past either end of it.
struct FrameRange {
    int64_t from = 0;
    int64_t to = 0;
};
struct DeckRanges {
    FrameRange a;
    FrameRange b;
};

// The frames of the prepared decks that a render of `spec` may read: what the mixer plays of
// each deck, for any alignment the search can return, and the alignment windows around the
// phrase points when autoAlign is set. A deck window that covers its range gives the same
// render as the whole deck.
DeckRanges framesRead(const TransitionRenderSpec& spec, uint32_t rate, double aOut, double bIn);

} // namespace quillbarrow::studio
