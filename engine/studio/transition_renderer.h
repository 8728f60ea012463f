#pragma once

#include "qb_error.h"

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
// "guardGainDb", "speedA", "speedB", "bpm", "sampleRate", "path"}, or nothing with *error set:
// code 2 when a track cannot be loaded ("Track A: …"), code 8 for everything else.
//
// Touches no shared state; runs on the calling thread with worker threads for the tempo
// matching, all joined before it returns.
std::optional<nlohmann::json> renderTransition(const nlohmann::json& spec, const std::string& path,
                                               QBError* error,
                                               StretchScope scope = StretchScope::UsedWindows);

} // namespace quillbarrow::studio
