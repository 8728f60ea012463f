#pragma once

#include "base/app_environment_values.h"
#include "base/beat_grid.h"
#include "base/engine_values.h"
#include "base/flow.h"
#include "base/mix_check_values.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace morrowdale {

// What the mix-check session needs of the application around it: the loaded audio and the view
// state it points into, the shared edit history, and the few application actions a
// fix or a proposal ends with (auditions go through `Audition`). The application state implements
// it; the session never sees the application's own type. GUI thread only.
class MixCheckHost {
  public:
    virtual ~MixCheckHost() = default;

    // --- The audio and the view ---
    virtual const std::optional<AudioInfo>& audio() const = 0;
    virtual const std::optional<QString>& sourceURL() const = 0;
    virtual const WaveformViewport& viewport() const = 0;
    virtual int64_t waveformRevision() const = 0;
    virtual const std::optional<WaveformSelection>& selection() const = 0;
    virtual void setSelection(std::optional<WaveformSelection> value) = 0;
    virtual int64_t editCursorFrame() const = 0;
    virtual void setEditCursorFrame(int64_t value) = 0;
    virtual const std::optional<BeatGrid>& beatGrid() const = 0;
    virtual void setBeatGrid(std::optional<BeatGrid> value) = 0;
    virtual const QList<int64_t>& userDownbeats() const = 0;
    virtual void setUserDownbeats(QList<int64_t> value) = 0;
    virtual void revealRange(int64_t a, int64_t b) = 0;
    virtual void requestBeatGrid() = 0;
    virtual void showToast(const QString& message, bool success, double seconds) = 0;

    // --- Edits made elsewhere ---
    // Pushes the undo entry of an edit committed by the session.
    virtual void recordWaveformEdit(const WaveformEditCheckpoint& edit) = 0;
    // Keeps on the undo and redo stacks only the entries the engine can still restore.
    virtual void dropEvictedEdits(int64_t newestCheckpointID) = 0;
    virtual const QList<WaveformEditCheckpoint>& waveformUndoStack() const = 0;
    virtual const QList<WaveformEditCheckpoint>& waveformRedoStack() const = 0;
    // Adopts the engine's new length: selection and cursor held to it, the revision moves on.
    virtual void updateTotalFrames(int64_t totalFrames) = 0;
    virtual QCoro::Task<> refreshWaveform() = 0;
    virtual QCoro::Task<> reloadPlayback() = 0;
    // Shows the overview without [lo, hi) at once, before the engine's new peaks arrive.
    virtual void removeWaveformBins(int64_t lo, int64_t hi) = 0;

    // --- Flows ---
    // Runs `flow` to its end, counted among the application's running flows.
    virtual void launch(QCoro::Task<>&& flow) = 0;
    // Counts an operation that its caller awaits among the running flows for as long as the
    // token lives.
    virtual std::shared_ptr<void> runningFlowToken() = 0;
};

} // namespace morrowdale
