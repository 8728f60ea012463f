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

// Why a render was refused. The bridge turns the kind into its error code; the message is the
// one line the user sees.
struct RenderError {
    enum class Kind {
        TrackUnreadable, // a track could not be loaded
        WriteFailed,     // the rendered file could not be written (no room, no permission, …)
        Refused,         // everything else: the spec, the tempos, the decks
    };
    Kind kind = Kind::Refused;
    std::string message;
};

// Renders a transition spec (the studio's dictionary) to a stereo 24-bit WAV at `path`: loads
// both tracks, brings B to A's sample rate, finds the tempos it is not given, tempo-matches both
// decks (key lock or varispeed), mixes them and writes the file, which appears only once it is
// complete. Returns {"bEnter", "swap", "aOutStart", "aEnd", "end", "alignmentMs", "peakDb",
// "guardGainDb", "speedA", "speedB", "bpm", "sampleRate", "path"}, or nothing with *error set:
// TrackUnreadable when a track cannot be loaded ("Track A: …"), WriteFailed when the file
// cannot be written, Refused for everything else.
//
// Touches no shared state; runs on the calling thread with worker threads for the tempo
// matching, all joined before it returns.
//
// `engine` stretches the key-locked decks: the faster one for previews, the finer one for a
// render that is kept. When the transition plays past the end of a deck, the render goes ahead
// (the rest of that deck is silence) and the result says so under "warning", a sentence for the
// user.
std::optional<nlohmann::json> renderTransition(const nlohmann::json& spec, const std::string& path,
                                               RenderError* error,
                                               StretchScope scope = StretchScope::UsedWindows,
                                               StretchEngine engine = StretchEngine::Crisp);

} // namespace quillbarrow::studio
