#pragma once

#include "studio/deck_view.h"
#include "studio/transition_spec.h"

#include <cstdint>

namespace quillbarrow::studio {

// A rendered transition: two output channels at `sampleRate` and where things happen in them.
// No channels means nothing was rendered.
struct RenderResult {
    PlanarChannels channels;
    uint32_t sampleRate = 0;
    double beat = 0.0;                                                       // seconds
    double phrase = 0.0;                                                     // seconds
    double bEnter = 0.0, swap = 0.0, aOutStart = 0.0, aEnd = 0.0, end = 0.0; // output seconds
    double aSourceStart = 0.0; // seconds of prepared A playing at output time 0
    double bSourceStart = 0.0; // seconds of prepared B playing at bEnter
    double peakDb = -120.0;    // peak before the output guard
    double guardGainDb = 0.0;  // 0, or the (negative) gain of the guard
    double alignmentMs = 0.0;  // shift applied to B: alignment minus bShiftSeconds
};

// Mixes two decks that already share `rate` and spec.bpm into a stereo transition: A from a
// little before its out phrase (aOut, seconds of prepared A), B entering on it from its in phrase
// (bIn, seconds of prepared B) along the in-curve, the low bands handing over at the swap, A
// fading out along the out-curve and B alone for the tail. A mono deck feeds both outputs. A
// peak above −0.3 dBFS turns the whole output down to it. Empty when spec.bpm ≤ 0 or a deck has
// no frames. Pure: touches nothing but its arguments.
RenderResult renderCore(const TransitionRenderSpec& spec, const DeckView& a, const DeckView& b,
                        uint32_t rate, double aOut, double bIn);
RenderResult renderCore(const TransitionRenderSpec& spec, const PlanarChannels& a,
                        const PlanarChannels& b, uint32_t rate, double aOut, double bIn);

} // namespace quillbarrow::studio
