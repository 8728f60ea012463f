#pragma once

#include "base/app_environment_values.h"

#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>

namespace morrowdale {

// The undo and redo stacks of wave edits rest on engine checkpoints, and the engine keeps only
// the newest few (8, or fewer under its memory budget). Checkpoint ids rise and are not reused
// while the audio stays open, so once the engine has handed out id N every entry whose id is at
// or below N − 8 can no longer be restored: offering it would fail at the top of the stack and
// block every older entry. These helpers keep the stacks to what can still be restored.

// "cut", "paste", "delete", "replaceTransition", "shift", "trim", "splice".
QString editKindText(WaveformEditCheckpoint::Kind kind);

// The entries of `stack` whose checkpoint the engine still holds, given that `newestCheckpointID`
// is the newest id it has handed out. Ids of 0 or less (no checkpoint) never count as restorable.
// Checkpoints let go of after a failed edit (`released`) hold no place in the engine, so the
// window reaches back past them.
QList<WaveformEditCheckpoint> restorableEdits(const QList<WaveformEditCheckpoint>& stack,
                                              int64_t newestCheckpointID,
                                              const QSet<int64_t>& released = {});

} // namespace morrowdale
