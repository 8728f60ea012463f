#pragma once

#include "base/app_environment_values.h"
#include "base/engine_values.h"
#include "base/flow.h"
#include "base/outcome.h"

#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace morrowdale {

class AppEnvironment;

// The wave edits of the Edit menu: copy, cut, delete and paste of the selection or at the
// playhead, undo and redo over engine checkpoints, the clipboard they share and the two stacks of
// undoable edits. It owns that state; the application state publishes it under its own names and
// change signals (clipboardChanged, waveformUndoStackChanged, waveformRedoStackChanged) and sends
// waveEditRecorded / waveEditRestored, which features that keep state per step follow.
//
// Every operation is a flow that reports how it ended. Cut, Delete, Paste, Undo and Redo take the
// busy gate before their first await and hold it until their work (engine, overview, player) has
// ended, so no second audio operation (another edit from the keyboard or a second control
// connection, an open, an export) can start half-way; they are refused with the lock text while
// the agent changes the audio and with the busy text while anything else holds the gate. An edit
// with nothing to do (no selection of at least a frame, nothing copied, an empty stack) is done
// without touching anything. Copy only reads the audio and takes no gate.
class WaveEdits {
  public:
    explicit WaveEdits(AppEnvironment& env) : env_(env) {}
    WaveEdits(const WaveEdits&) = delete;
    WaveEdits& operator=(const WaveEdits&) = delete;

    const ByteBlock& clipboard() const { return clipboard_; }
    // The overview peaks and the frame count of the clipboard's audio (for the paste preview).
    const QList<float>& clipboardPeaks() const { return clipboardPeaks_; }
    int64_t clipboardFrames() const { return clipboardFrames_; }
    const QList<WaveformEditCheckpoint>& undoStack() const { return undoStack_; }
    const QList<WaveformEditCheckpoint>& redoStack() const { return redoStack_; }
    void setClipboard(ByteBlock value);
    void setUndoStack(QList<WaveformEditCheckpoint> value);
    void setRedoStack(QList<WaveformEditCheckpoint> value);

    QCoro::Task<Outcome<>> copySelection();
    QCoro::Task<Outcome<>> cutSelection();
    QCoro::Task<Outcome<>> deleteSelection();
    QCoro::Task<Outcome<>> paste();
    QCoro::Task<Outcome<>> undoEdit();
    QCoro::Task<Outcome<>> redoEdit();

    // Pushes an edit committed by another flow (a fix, a repair): empties the redo stack and
    // drops entries the engine can no longer restore, `edit.checkpointID` being the newest one.
    void recordWaveformEdit(const WaveformEditCheckpoint& edit);
    // Keeps on both stacks only the entries the engine can still restore.
    void dropEvictedEdits(int64_t newestCheckpointID);
    // A checkpoint taken for an edit that failed was let go of in the engine: it holds no place
    // among the restorable ones.
    void noteReleasedCheckpoint(int64_t checkpointID) { releasedCheckpoints_.insert(checkpointID); }
    // New audio: the engine numbers its checkpoints afresh.
    void forgetReleasedCheckpoints() { releasedCheckpoints_.clear(); }
    // True while the audio has edits that no save or open has seen.
    bool hasUnsavedEdits() const;
    void markEditsSaved();

    void captureClipboardPeaks(int64_t lo, int64_t hi);
    void removeWaveformBins(int64_t lo, int64_t hi);
    void insertClipboardBins(int64_t at);

  private:
    using Kind = WaveformEditCheckpoint::Kind;
    // The view state an undo entry restores: the current length, playhead, cursor, selection.
    WaveformEditCheckpoint currentEditState(int64_t checkpointID, Kind kind) const;
    QCoro::Task<Outcome<>> removeRange(Kind kind);
    QCoro::Task<Outcome<>> undoOrRedo(bool undo);
    // Makes the player follow a rollback with the changed frames alone; false when it cannot
    // (the player does not hold the audio of before, or most of the audio changed) and the
    // player must be loaded again.
    QCoro::Task<bool> mirrorRollback(QBFrameSplice change, int64_t framesBefore);

    AppEnvironment& env_;
    ByteBlock clipboard_;
    QList<float> clipboardPeaks_;
    int64_t clipboardFrames_ = 0;
    QList<WaveformEditCheckpoint> undoStack_;
    QList<WaveformEditCheckpoint> redoStack_;
    // The undo stack's newest checkpoint at the last open or save (none: the stack was empty).
    std::optional<int64_t> savedEditMark_;
    QSet<int64_t> releasedCheckpoints_;
};

} // namespace morrowdale
