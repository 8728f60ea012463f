#pragma once

#include "model/expected.h"
#include "studio/time_stretch.h"
#include "studio/transition_spec.h"

#include <cstdint>
#include <string>

namespace quillbarrow::studio {

// How much of each deck is tempo-matched. The render is the same either way; the whole decks are
// there to check and time that claim.
enum class StretchScope {
    UsedWindows, // only the frames the transition plays and the alignment looks at
    WholeDecks,
};

// What a render measured: the transition's points on its timeline (seconds), the kick alignment,
// the peak level and the level guard's gain, the deck speeds and the tempo.
struct RenderFigures {
    double bEnter = 0.0;
    double swap = 0.0;
    double aOutStart = 0.0;
    double aEnd = 0.0;
    double end = 0.0;
    double alignmentMs = 0.0;
    double peakDb = 0.0;
    double guardGainDb = 0.0;
    double speedA = 0.0;
    double speedB = 0.0;
    double bpm = 0.0;

    bool operator==(const RenderFigures&) const = default;
};

// A rendered transition: its figures, the rate and the file written; `warning` is a sentence
// for the user when the transition plays past the end of a deck, empty otherwise.
struct RenderedTransition : RenderFigures {
    uint32_t sampleRate = 0;
    std::string path;
    std::string warning;

    bool operator==(const RenderedTransition&) const = default;
};

// Renders a transition spec to a stereo 24-bit WAV at `path`: loads both tracks, brings B to A's
// sample rate, finds the tempos it is not given, tempo-matches both decks (key lock or
// varispeed), mixes them and writes the file, which appears only once it is complete. Returns
// what was rendered, or the refusal with the one line the user sees: decodeFailed when a track
// cannot be loaded ("Track A: …"), exportFailed when the file cannot be written (no room, no
// permission, …), invalidArgument for everything else (the spec, the tempos, the decks).
//
// Touches no shared state; runs on the calling thread with worker threads for the tempo
// matching, all joined before it returns.
//
// `engine` stretches the key-locked decks: the faster one for previews, the finer one for a
// render that is kept. When the transition plays past the end of a deck, the render goes ahead
// (the rest of that deck is silence) and the result's warning says so.
Expected<RenderedTransition> renderTransition(const TransitionRenderSpec& spec,
                                              const std::string& path,
                                              StretchScope scope = StretchScope::UsedWindows,
                                              StretchEngine engine = StretchEngine::Crisp);

} // namespace quillbarrow::studio
