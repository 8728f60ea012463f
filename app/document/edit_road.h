#pragma once

#include "base/app_environment_values.h"
#include "base/audio_change.h"
#include "base/flow.h"

#include <cstdint>

namespace morrowdale {

// The edit road as a feature that edits the audio sees it (`AudioChanges` is the road): once the
// engine has made a fix or a splice, the edit is committed here, and the undo history is reached
// through it. GUI thread only.
class EditRoad {
  public:
    virtual ~EditRoad() = default;

    // A fix's or a splice's engine edit of `span` (crossfaded over `fade` frames) is done and
    // `entry` undoes it: the undo entry is pushed, the revision moves on once, the features that
    // follow the audio carry their marks across the edit, and the length, the overview and the
    // player follow (the player with the changed frames alone where it can).
    virtual QCoro::Task<> commitSpanEdit(WaveformEditCheckpoint entry, AudioChange::Span span,
                                         int64_t fade) = 0;
    // Keeps on the undo and redo stacks only the entries the engine can still restore.
    virtual void dropEvictedEdits(int64_t newestCheckpointID) = 0;
    // A checkpoint taken for an edit that failed was let go of in the engine.
    virtual void noteReleasedCheckpoint(int64_t checkpointID) = 0;
    // Whether an undo or redo entry still leads back to `checkpointID`.
    virtual bool isLiveCheckpoint(int64_t checkpointID) const = 0;
};

} // namespace morrowdale
