#pragma once

#include "studio/time_stretch.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quillbarrow::studio {

// How much of each deck is tempo-matched. The render is the same either way; the whole decks are
// there to check and time that claim.
enum class StretchScope {
    UsedWindows, // only the frames the transition plays and the alignment looks at
    WholeDecks,
};

// Renders a transition spec (the studio's dictionary) to a stereo 24-bit WAV at `path`: loads
// both tracks, brings B to A's sample rate, finds the tempos it is not given, tempo-matches both
// decks (key lock or varispeed), mixes them and writes the file, which appears only once it is
// complete. Returns {"bEnter", "swap", "aOutStart", "aEnd", "end", "alignmentMs", "peakDb",
// "guardGainDb", "speedA", "speedB", "bpm", "sampleRate", "path"}, or the refusal with the one
// line the user sees: decodeFailed when a track cannot be loaded ("Track A: …"), exportFailed
// when the file cannot be written (no room, no permission, …), invalidArgument for everything
// else (the spec, the tempos, the decks).
//
// Touches no shared state; runs on the calling thread with worker threads for the tempo
// matching, all joined before it returns.
//
// `engine` stretches the key-locked decks: the faster one for previews, the finer one for a
// render that is kept. When the transition plays past the end of a deck, the render goes ahead
// (the rest of that deck is silence) and the result says so under "warning", a sentence for the
// user.
Expected<nlohmann::json> renderTransition(const nlohmann::json& spec, const std::string& path,
                                          StretchScope scope = StretchScope::UsedWindows,
                                          StretchEngine engine = StretchEngine::Crisp);

} // namespace quillbarrow::studio
