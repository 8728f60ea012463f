#pragma once

#include "base/app_environment_values.h"

#include <cstdint>
#include <optional>

namespace morrowdale {

// What one engine edit did to the audio, as the features that follow the audio hear it: the new
// revision, where the audio moved (when followers can carry their marks across the edit), the
// undo entry it pushed, or the undo or redo it was.
struct AudioChange {
    // [lower, upper) of the audio before became [lower, upper + delta) of the audio after. The
    // seconds are the edit's own (a repair's match is measured in seconds, a fix's in frames), so
    // marks kept in seconds move exactly as the edit says.
    struct Span {
        int64_t lower = 0;
        int64_t upper = 0;
        int64_t delta = 0;
        double lowerSeconds = 0.0;
        double upperSeconds = 0.0;
        double deltaSeconds = 0.0;
    };
    // An undo or redo brought back the audio of `restored`; `pushed` went onto the other stack and
    // restores the audio of just before it.
    struct Restore {
        WaveformEditCheckpoint restored;
        WaveformEditCheckpoint pushed;
        bool undo = true;
    };

    // The audio's revision after the change (one more than before it).
    int64_t revision = 0;
    // Set for a fix and a splice, whose followers move what lies after the edit; unset, anything
    // may have moved (a cut, a paste, an undo, an agent step) and marks of the audio before are
    // stale.
    std::optional<Span> span;
    // The undo entry the edit pushed: it restores the audio of before the edit.
    std::optional<WaveformEditCheckpoint> recorded;
    std::optional<Restore> restore;

    int64_t revisionBefore() const { return revision - 1; }
};

} // namespace morrowdale
