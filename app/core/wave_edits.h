#pragma once

#include "base/app_environment_values.h"
#include "base/audio_change.h"
#include "base/engine_values.h"
#include "base/flow.h"
#include "base/outcome.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace morrowdale {

class AudioDocument;
class AudioRefresh;
class HostBridge;
class NoticeSink;
class PlaybackEngine;
class RunningFlows;
class ViewNavigation;

// The wave edits of the Edit menu: copy, cut, delete and paste of the selection or at the
// playhead, undo and redo over engine checkpoints, the clipboard they share and the two stacks of
// undoable edits. It owns and publishes that state (clipboardChanged, waveformUndoStackChanged,
// waveformRedoStackChanged). Each change takes an engine checkpoint first and goes down the edit
// road (`announce`, which pushes its undo entry and tells the features that keep state per step);
// undo restores the checkpoint and the length, playhead, cursor and selection of before the edit.
// Entries whose checkpoint the engine no longer holds are dropped from both stacks.
//
// Every operation is a flow that reports how it ended. Cut, Delete, Paste, Undo and Redo take the
// busy gate before their first await and hold it until their work (engine, overview, player) has
// ended, so no second audio operation (another edit from the keyboard or a second control
// connection, an open, an export) can start half-way; they are refused with the lock text while
// the agent changes the audio and with the busy text while anything else holds the gate. An edit
// with nothing to do (no selection of at least a frame, nothing copied, an empty stack) is done
// without touching anything. Copy only reads the audio and takes no gate.
class WaveEdits : public QObject {
    Q_OBJECT

  public:
    struct Parts {
        AudioDocument& document;
        std::shared_ptr<HostBridge> bridge;
        PlaybackEngine& playback;
        ViewNavigation& view;
        AudioRefresh& refresh;
        NoticeSink& notices;
        RunningFlows& flows;
        // The edit road every change of the audio goes through (AudioChanges::announce).
        std::function<QCoro::Task<>(AudioChange)> announce;
    };

    explicit WaveEdits(Parts parts, QObject* parent = nullptr);

    const ByteBlock& clipboard() const { return clipboard_; }
    // The overview peaks and the frame count of the clipboard's audio (for the paste preview).
    const QList<float>& clipboardPeaks() const { return clipboardPeaks_; }
    int64_t clipboardFrames() const { return clipboardFrames_; }
    const QList<WaveformEditCheckpoint>& waveformUndoStack() const { return undoStack_; }
    const QList<WaveformEditCheckpoint>& waveformRedoStack() const { return redoStack_; }
    void setClipboard(ByteBlock value);
    void setWaveformUndoStack(QList<WaveformEditCheckpoint> value);
    void setWaveformRedoStack(QList<WaveformEditCheckpoint> value);

    QCoro::Task<Outcome<>> copySelection();
    QCoro::Task<Outcome<>> cutSelection();
    QCoro::Task<Outcome<>> deleteSelection();
    QCoro::Task<Outcome<>> paste();
    QCoro::Task<Outcome<>> undoEdit();
    QCoro::Task<Outcome<>> redoEdit();

    // Pushes the undo entry of an edit on the edit road: empties the redo stack and drops entries
    // the engine can no longer restore, `edit.checkpointID` being the newest one.
    void recordWaveformEdit(const WaveformEditCheckpoint& edit);
    // Keeps on both stacks only the entries the engine can still restore.
    void dropEvictedEdits(int64_t newestCheckpointID);
    // A checkpoint taken for an edit that failed was let go of in the engine: it holds no place
    // among the restorable ones.
    void noteReleasedCheckpoint(int64_t checkpointID) { releasedCheckpoints_.insert(checkpointID); }
    // Empties both stacks: new audio (the engine numbers its checkpoints afresh), or an agent
    // change the checkpoints cannot step over.
    void forgetWaveEdits();
    // True while the audio has edits that no save or open has seen.
    bool hasUnsavedEdits() const;
    void markEditsSaved();

    void captureClipboardPeaks(int64_t lo, int64_t hi);
    void removeWaveformBins(int64_t lo, int64_t hi);
    void insertClipboardBins(int64_t at);

  signals:
    void clipboardChanged();
    void waveformUndoStackChanged();
    void waveformRedoStackChanged();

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

    AudioDocument& document_;
    std::shared_ptr<HostBridge> bridge_;
    PlaybackEngine& playback_;
    ViewNavigation& view_;
    AudioRefresh& refresh_;
    NoticeSink& notices_;
    RunningFlows& flows_;
    std::function<QCoro::Task<>(AudioChange)> announce_;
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
