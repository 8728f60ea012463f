#pragma once

#include "studio/deck_view.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quillbarrow::studio {

enum class StretchEngine {
    Crisp, // the faster engine with phases kept per bin: sharp kicks, about half the time
    Finer, // the finer engine: the steadiest low tones, twice the time or more
};

// Tempo change without pitch change (key lock), offline, through the Rubber Band Library at a
// fixed ratio. A factor ρ above 1 plays faster: F input frames become
// nearest(F ÷ ρ), the audio staying aligned with its source (output time × ρ = input time).
//
// A window of the output is stretched in one continuous pass from a little before the input it
// needs to a little after, so it holds the same material at the same places as the whole deck
// stretched in one go: the carrier phase of steady tones may differ, by a constant per tone,
// which cannot be heard, and onsets may sit a millisecond or two apart, as the stretcher's own
// timing wanders by a few milliseconds over a long stretch. (Cutting the deck into separately
// stretched pieces would be faster but leaves audible dips in sustained tones where the pieces
// meet.) Each channel is stretched on its own worker, the calling thread included, all joined
// before returning.
//
// StretchEngine::Crisp is the library's faster engine set for club music: kicks stay as sharp
// and as close to the grid as with the finer engine, in half its time or less, but the bass may
// wander by up to about 15 cents between kicks at a tempo change of a few percent. That is fine
// for a preview; a render that is kept (saved, or used as a repair) takes StretchEngine::Finer,
// which holds the bass within a cent.
//
// Failures (invalidArgument) say "time stretch engine: …" or "time stretch render: …": a sample
// rate outside 8000 … 192000 Hz, memory running out.

// The whole stretched deck (the benchmarks' form: the engine itself stretches windows); a copy
// when |ρ − 1| < 1e-6. Fails for no input, an empty first channel or ρ outside 1/64 … 64.
Expected<PlanarChannels> timeStretch(const PlanarChannels& channels, uint32_t sampleRate,
                                     double factor, StretchEngine engine = StretchEngine::Crisp);

// Output frames [from, to) of the same stretch, cut to the stretched deck. Needs input and a
// factor as timeStretch does.
Expected<DeckWindow> timeStretchWindow(const PlanarChannels& channels, uint32_t sampleRate,
                                       double factor, int64_t from, int64_t to,
                                       StretchEngine engine = StretchEngine::Crisp);

// Frames of the deck timeStretch makes from `frames` input frames: nearest(frames ÷ ρ).
int64_t stretchedFrames(int64_t frames, double factor);

} // namespace quillbarrow::studio
