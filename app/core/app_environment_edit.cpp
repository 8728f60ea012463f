// Wave edits: copy, cut, delete and paste of the selection or at the playhead, undo and redo over
// engine checkpoints, and the quick patch of the overview waveform that shows an edit at once.
#include "core/app_environment.h"

#include "base/app_logger.h"
#include "base/peak_bins.h"
#include "core/agent_state_publisher.h"
#include "host/edit_history.h"
#include "host/host_bridge.h"
#include "model/pcm_block.h"
#include "playback/playback_engine.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

namespace morrowdale {

namespace {

using Kind = WaveformEditCheckpoint::Kind;

// The edited range of a selection of at least one frame, ends in either order.
std::optional<std::pair<int64_t, int64_t>>
editRange(const std::optional<WaveformSelection>& selection) {
    if (!selection || selection->startFrame == selection->endFrame) return std::nullopt;
    return std::pair{std::min(selection->startFrame, selection->endFrame),
                     std::max(selection->startFrame, selection->endFrame)};
}

QString rangeText(const char* verb, int64_t lo, int64_t hi) {
    return QString::fromLatin1(verb) + u" [%1..%2]"_qs.arg(lo).arg(hi);
}

QString message(const QBError& error) {
    return QString::fromStdString(error.message);
}

} // namespace

bool AppEnvironment::isLockedByAgent(const QString& action) {
    const AgentState& state = publisher_->state();
    const bool agentChangesAudio = std::holds_alternative<agent_state::ApplyingTool>(state) ||
                                   std::holds_alternative<agent_state::RollingBack>(state);
    if (!agentChangesAudio && !transitionApplying_) return false;
    showToast(action + u" is locked while the agent is working"_qs, false, 2.0);
    return true;
}

WaveformEditCheckpoint AppEnvironment::currentEditState(int64_t checkpointID, Kind kind) const {
    return {checkpointID,
            viewport_.totalFrames,
            playback_->playheadFrame(),
            editCursorFrame_,
            selection_,
            kind};
}

void AppEnvironment::finishAudioOperation() {
    QPointer<AppEnvironment> self(this);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self] {
            if (self) self->setAudioBusy(AudioBusyState::idle());
        },
        Qt::QueuedConnection);
}

void AppEnvironment::dropEvictedEdits(int64_t newestCheckpointID) {
    const auto undo = restorableEdits(undoStack_, newestCheckpointID);
    const auto redo = restorableEdits(redoStack_, newestCheckpointID);
    if (undo.size() != undoStack_.size()) setWaveformUndoStack(undo);
    if (redo.size() != redoStack_.size()) setWaveformRedoStack(redo);
}

void AppEnvironment::recordWaveformEdit(const WaveformEditCheckpoint& edit) {
    QList<WaveformEditCheckpoint> undo = undoStack_;
    undo.append(edit);
    setWaveformUndoStack(restorableEdits(undo, edit.checkpointID));
    setWaveformRedoStack({});
    emit waveEditRecorded(edit);
}

bool AppEnvironment::hasUnsavedEdits() const {
    const std::optional<int64_t> top = undoStack_.isEmpty()
                                           ? std::nullopt
                                           : std::optional<int64_t>(undoStack_.last().checkpointID);
    return audio_.has_value() && top != savedEditMark_;
}

void AppEnvironment::markEditsSaved() {
    savedEditMark_ = undoStack_.isEmpty() ? std::nullopt
                                          : std::optional<int64_t>(undoStack_.last().checkpointID);
}

void AppEnvironment::updateTotalFrames(int64_t totalFrames) {
    WaveformViewport next = viewport_;
    next.totalFrames = totalFrames;
    setViewport(next);
    if (selection_) {
        const WaveformSelection clamped{std::min(selection_->startFrame, totalFrames),
                                        std::min(selection_->endFrame, totalFrames)};
        setSelection(clamped.startFrame == clamped.endFrame
                         ? std::nullopt
                         : std::optional<WaveformSelection>(clamped));
    }
    setEditCursorFrame(std::min(totalFrames, editCursorFrame_));
    setWaveformRevision(waveformRevision_ + 1);
}

// --- Commands ---

void AppEnvironment::copySelection() {
    const auto range = editRange(selection_);
    if (!range) return;
    const auto [lo, hi] = *range;
    AppLogger::ui.info(rangeText("copy", lo, hi));
    launch(copyTask(lo, hi));
}

void AppEnvironment::cutSelection() {
    const auto range = editRange(selection_);
    if (!range || isLockedByAgent(u"Cut"_qs) || refuseWhileAudioBusy()) return;
    const auto [lo, hi] = *range;
    AppLogger::ui.info(rangeText("cut", lo, hi));
    setAudioBusy(AudioBusyState::applying(u"Cutting selection…"_qs));
    launch(removeRangeTask(lo, hi, Kind::cut));
}

void AppEnvironment::deleteSelection() {
    const auto range = editRange(selection_);
    if (!range || isLockedByAgent(u"Delete"_qs) || refuseWhileAudioBusy()) return;
    const auto [lo, hi] = *range;
    AppLogger::ui.info(rangeText("delete", lo, hi));
    setAudioBusy(AudioBusyState::applying(u"Deleting selection…"_qs));
    launch(removeRangeTask(lo, hi, Kind::deleteRange));
}

void AppEnvironment::paste() {
    if (!clipboard_ || isLockedByAgent(u"Paste"_qs) || refuseWhileAudioBusy()) return;
    const int64_t at = playback_->playheadFrame();
    AppLogger::ui.info(u"paste at=%1 clipBytes=%2"_qs.arg(at).arg(clipboard_->size()));
    setAudioBusy(AudioBusyState::applying(u"Pasting…"_qs));
    launch(pasteTask(at, clipboard_));
}

void AppEnvironment::undoEdit() {
    if (undoStack_.isEmpty() || isLockedByAgent(u"Undo"_qs) || refuseWhileAudioBusy()) return;
    const WaveformEditCheckpoint entry = undoStack_.last();
    AppLogger::ui.info(u"waveform undo "_qs + editKindText(entry.kind) +
                       u" → checkpoint %1"_qs.arg(entry.checkpointID));
    setAudioBusy(AudioBusyState::applying(u"Undoing edit…"_qs));
    launch(undoRedoTask(true, entry, currentEditState(0, entry.kind)));
}

void AppEnvironment::redoEdit() {
    if (redoStack_.isEmpty() || isLockedByAgent(u"Redo"_qs) || refuseWhileAudioBusy()) return;
    const WaveformEditCheckpoint entry = redoStack_.last();
    AppLogger::ui.info(u"waveform redo "_qs + editKindText(entry.kind) +
                       u" → checkpoint %1"_qs.arg(entry.checkpointID));
    setAudioBusy(AudioBusyState::applying(u"Redoing edit…"_qs));
    launch(undoRedoTask(false, entry, currentEditState(0, entry.kind)));
}

// --- Engine work ---

QCoro::Task<> AppEnvironment::copyTask(int64_t lo, int64_t hi) {
    QPointer<AppEnvironment> self(this);
    std::shared_ptr<HostBridge> bridge = hostBridge_;
    auto copying = bridge->copyFrames(lo, hi);
    auto block = co_await copying;
    if (!self) co_return;
    if (!block) {
        showError(u"copy: "_qs, message(block.error()));
        co_return;
    }
    setClipboard(std::move(block).value());
    captureClipboardPeaks(lo, hi);
}

QCoro::Task<> AppEnvironment::removeRangeTask(int64_t lo, int64_t hi, Kind kind) {
    QPointer<AppEnvironment> self(this);
    std::shared_ptr<HostBridge> bridge = hostBridge_;
    const bool cut = kind == Kind::cut;
    const QString prefix = cut ? u"cut: "_qs : u"delete: "_qs;

    auto taking = bridge->takeCheckpoint();
    const int64_t checkpoint = co_await taking;
    if (!self) co_return;
    const WaveformEditCheckpoint before = currentEditState(checkpoint, kind);
    ByteBlock block;
    if (cut) {
        auto copying = bridge->copyFrames(lo, hi);
        auto copied = co_await copying;
        if (!self) co_return;
        if (!copied) {
            showError(prefix, message(copied.error()));
            dropEvictedEdits(checkpoint);
            finishAudioOperation();
            co_return;
        }
        block = std::move(copied).value();
    }
    auto cutting = bridge->cutFrames(lo, hi);
    const Result<void> removed = co_await cutting;
    if (!self) co_return;
    if (!removed) {
        showError(prefix, message(removed.error()));
        dropEvictedEdits(checkpoint);
        finishAudioOperation();
        co_return;
    }
    auto counting = bridge->totalFrames();
    const int64_t total = co_await counting;
    if (!self) co_return;

    if (cut) {
        // Taken while the waveform still shows the removed audio.
        setClipboard(block);
        captureClipboardPeaks(lo, hi);
    }
    removeWaveformBins(lo, hi);
    WaveformViewport next = viewport_;
    next.totalFrames = total;
    setViewport(next);
    setSelection(std::nullopt);
    recordWaveformEdit(before);
    setWaveformRevision(waveformRevision_ + 1);
    setEditCursorFrame(std::min(total, lo));
    playback_->removeFrames(lo, hi);
    if (!playback_->isPlaying()) playback_->seek(editCursorFrame_);

    auto refreshing = refreshWaveform();
    co_await refreshing;
    if (self) finishAudioOperation();
}

QCoro::Task<> AppEnvironment::pasteTask(int64_t at, ByteBlock block) {
    QPointer<AppEnvironment> self(this);
    std::shared_ptr<HostBridge> bridge = hostBridge_;

    auto taking = bridge->takeCheckpoint();
    const int64_t checkpoint = co_await taking;
    if (!self) co_return;
    const WaveformEditCheckpoint before = currentEditState(checkpoint, Kind::paste);
    auto pasting = bridge->pasteFrames(at, block);
    const Result<void> pasted = co_await pasting;
    if (!self) co_return;
    if (!pasted) {
        showError(u"paste: "_qs, message(pasted.error()));
        dropEvictedEdits(checkpoint);
        finishAudioOperation();
        co_return;
    }
    auto counting = bridge->totalFrames();
    const int64_t total = co_await counting;
    if (!self) co_return;

    insertClipboardBins(at);
    WaveformViewport next = viewport_;
    next.totalFrames = total;
    setViewport(next);
    setSelection(std::nullopt);
    recordWaveformEdit(before);
    setWaveformRevision(waveformRevision_ + 1);
    setEditCursorFrame(std::min(total, at));
    if (!playback_->isPlaying()) playback_->seek(editCursorFrame_);

    auto refreshing = refreshWaveform();
    co_await refreshing;
    if (!self) co_return;
    // The player cannot grow in place: it is refilled from the engine.
    auto reloading = reloadPlayback();
    co_await reloading;
    if (self) finishAudioOperation();
}

QCoro::Task<> AppEnvironment::undoRedoTask(bool undo, WaveformEditCheckpoint entry,
                                           WaveformEditCheckpoint current) {
    QPointer<AppEnvironment> self(this);
    std::shared_ptr<HostBridge> bridge = hostBridge_;
    const QString prefix = undo ? u"undo: "_qs : u"redo: "_qs;

    auto taking = bridge->takeCheckpoint();
    const int64_t fresh = co_await taking;
    auto rollingBack = bridge->rollbackSplicing(entry.checkpointID);
    const Result<QBFrameSplice> restored = co_await rollingBack;
    if (!self) co_return;
    QList<WaveformEditCheckpoint> from = undo ? undoStack_ : redoStack_;
    QList<WaveformEditCheckpoint> to = undo ? redoStack_ : undoStack_;
    const qsizetype index = from.lastIndexOf(entry);
    if (!restored) {
        if (restored.error().code == quillbarrow::kQBUnknownCheckpoint) {
            // The engine let go of this edit's audio: the entry can never be restored, and left
            // on top it would block every older one.
            if (index >= 0) from.removeAt(index);
            showError(prefix, message(restored.error()) + u" — this edit can no longer be "_qs +
                                  (undo ? u"undone"_qs : u"redone"_qs) +
                                  u" and was removed from the history."_qs);
            if (undo)
                setWaveformUndoStack(from);
            else
                setWaveformRedoStack(from);
        } else {
            showError(prefix, message(restored.error()));
        }
        dropEvictedEdits(fresh);
        finishAudioOperation();
        co_return;
    }
    auto counting = bridge->totalFrames();
    const int64_t total = co_await counting;
    if (!self) co_return;
    auto mirroring = mirrorRollback(restored.value(), current.totalFrames);
    const bool mirrored = co_await mirroring;
    if (!self) co_return;

    if (index >= 0) from.removeAt(index);
    current.checkpointID = fresh;
    to.append(current);
    if (undo) {
        setWaveformUndoStack(from);
        setWaveformRedoStack(to);
    } else {
        setWaveformRedoStack(from);
        setWaveformUndoStack(to);
    }
    dropEvictedEdits(fresh);
    emit waveEditRestored(entry, current, undo);
    WaveformViewport next = viewport_;
    next.totalFrames = total;
    setViewport(next);
    setSelection(entry.selection);
    setEditCursorFrame(std::min(total, entry.editCursorFrame));
    const int64_t playhead = std::min(total, entry.playheadFrame);
    playback_->seek(playhead);
    // A player that still holds the audio of before the undo held a playhead past its end to
    // it; once the player holds the restored audio the playhead goes where it belongs.
    const int64_t heldAt = playback_->playheadFrame();
    setWaveformRevision(waveformRevision_ + 1);
    const int64_t revision = waveformRevision_;

    auto refreshing = refreshWaveform();
    co_await refreshing;
    if (!self) co_return;
    if (!mirrored) {
        auto reloading = reloadPlayback();
        co_await reloading;
        if (!self) co_return;
        if (heldAt != playhead && playback_->playheadFrame() == heldAt &&
            waveformRevision_ == revision)
            playback_->seek(playhead);
    }
    finishAudioOperation();
}

QCoro::Task<bool> AppEnvironment::mirrorRollback(QBFrameSplice change, int64_t framesBefore) {
    QPointer<AppEnvironment> self(this);
    const int64_t framesAfter = framesBefore - change.removed + change.inserted;
    // Fetching most of the audio to patch it in costs more than loading it whole.
    const PreparedPlayback* player = playback_->masterBuffer();
    if (!player || playback_->totalFrames() != framesBefore || change.from < 0 ||
        change.removed < 0 || change.inserted < 0 || change.from + change.removed > framesBefore ||
        change.inserted > framesAfter / 4)
        co_return false;
    std::vector<const float*> samples;
    ByteBlock block;
    if (change.inserted > 0) {
        auto copying = hostBridge_->copyFrames(change.from, change.from + change.inserted);
        auto copied = co_await copying;
        if (!self || !copied || !*copied) co_return false;
        block = std::move(copied).value();
        // The clipboard block: its header, then each channel's samples in turn.
        if (block->size() < quillbarrow::kPcmHeaderBytes) co_return false;
        const auto header = quillbarrow::readPcmHeader(block->data());
        if (header.frames != static_cast<uint64_t>(change.inserted) ||
            static_cast<int>(header.channels) != player->channelCount() ||
            block->size() < quillbarrow::kPcmHeaderBytes + 4 * header.channels * header.frames)
            co_return false;
        const auto* first =
            reinterpret_cast<const float*>(block->data() + quillbarrow::kPcmHeaderBytes);
        for (uint32_t c = 0; c < header.channels; ++c) samples.push_back(first + c * header.frames);
    }
    co_return playback_->replaceFrames(change.from, change.from + change.removed, samples.data(),
                                       change.inserted);
}

// --- Overview patches ---

void AppEnvironment::captureClipboardPeaks(int64_t lo, int64_t hi) {
    clipboardFrames_ = hi - lo;
    const int64_t total = viewport_.totalFrames;
    clipboardPeaks_.clear();
    if (!waveform_ || total <= 0 || lo >= hi) return;
    const int64_t a = std::max<int64_t>(lo, 0);
    const int64_t b = std::min(total, hi);
    if (a < b) clipboardPeaks_ = slicePeaks(waveform_->samples, a, b, total);
}

void AppEnvironment::removeWaveformBins(int64_t lo, int64_t hi) {
    if (!waveform_) return;
    setWaveform(WaveformPeaks{removePeakBins(waveform_->samples, lo, hi, viewport_.totalFrames)});
}

void AppEnvironment::insertClipboardBins(int64_t at) {
    if (!waveform_ || clipboardFrames_ <= 0 || viewport_.totalFrames <= 0) return;
    setWaveform(WaveformPeaks{insertPeakBins(waveform_->samples, clipboardPeaks_, clipboardFrames_,
                                             at, viewport_.totalFrames)});
}

} // namespace morrowdale
