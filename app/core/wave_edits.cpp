// Wave edits: copy, cut, delete and paste of the selection or at the playhead, undo and redo over
// engine checkpoints, and the quick patch of the overview waveform that shows an edit at once.
#include "core/wave_edits.h"

#include "base/app_logger.h"
#include "base/notice_sink.h"
#include "base/peak_bins.h"
#include "bridge/qb_pcm_block.h"
#include "core/audio_refresh.h"
#include "core/operation_support.h"
#include "document/audio_document.h"
#include "document/view_navigation.h"
#include "host/busy_gate.h"
#include "host/edit_history.h"
#include "host/host_bridge.h"
#include "playback/playback_engine.h"

#include <QPointer>

#include <algorithm>

namespace morrowdale {

namespace {

using Kind = WaveformEditCheckpoint::Kind;

// The edited range of a selection of at least one frame, ends in either order.
std::optional<std::pair<int64_t, int64_t>>
editRange(const std::optional<WaveformSelection>& selection) {
    // Callers can rely on the first frame being below the second: a selection from 700 back to 200
    // gives 200 and 700, and one from 500 to 500 gives nothing.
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

// Takes the busy gate for an edit showing `label`; a refusal is shown as a toast.
Outcome<BusyGate::Hold> takeGate(AudioDocument& document, NoticeSink& notices, const QString& label,
                                 const QString& action) {
    // The caller has to keep the returned hold in a local for as long as its edit runs; a refusal
    // is passed on with endedAs.
    return OperationGate::take(document.busyGate(),
                               [&notices](const QString& text, bool success, double seconds) {
                                   notices.notify(Notice::toast(text, success, seconds));
                               },
                               AudioBusyState::applying(label), {.action = action});
}

// An edit that failed before it changed anything: the error banner says why, and the edit ends
// failed with the same text.
Outcome<> failedBeforeEdit(NoticeSink& notices, const QString& prefix, const QBError& error) {
    notices.notify(Notice::error(prefix, message(error)));
    return Outcome<>::failed(prefix + message(error));
}

// What a flow reports when the state went away under it: nothing is left to tell.
Outcome<> abandoned() {
    return Outcome<>::failed(QString());
}

} // namespace

WaveEdits::WaveEdits(Parts parts, QObject* parent)
    : QObject(parent), document_(parts.document), bridge_(std::move(parts.bridge)),
      playback_(parts.playback), view_(parts.view), refresh_(parts.refresh),
      notices_(parts.notices), flows_(parts.flows), announce_(std::move(parts.announce)) {}

void WaveEdits::setClipboard(ByteBlock value) {
    clipboard_ = std::move(value);
    emit clipboardChanged();
}

void WaveEdits::setWaveformUndoStack(QList<WaveformEditCheckpoint> value) {
    undoStack_ = std::move(value);
    emit waveformUndoStackChanged();
}

void WaveEdits::setWaveformRedoStack(QList<WaveformEditCheckpoint> value) {
    redoStack_ = std::move(value);
    emit waveformRedoStackChanged();
}

// The record of released checkpoints goes with the stacks, since restorableEdits consults it each
// time a later edit is filtered.
void WaveEdits::forgetWaveEdits() {
    releasedCheckpoints_.clear();
    setWaveformUndoStack({});
    setWaveformRedoStack({});
}

// Reads the live view and player, so it has to run before an edit changes the length, selection or
// cursor. The result describes the state an undo returns to, not the one the edit produces.
WaveformEditCheckpoint WaveEdits::currentEditState(int64_t checkpointID, Kind kind) const {
    return {checkpointID,
            view_.viewport().totalFrames,
            playback_.playheadFrame(),
            view_.editCursorFrame(),
            view_.selection(),
            kind};
}

// Run after a new checkpoint has been taken, also when the edit itself then failed, so that
// entries the filter no longer counts as restorable leave both stacks. Both results are worked out
// before either setter emits, and a stack whose size did not change sends no signal.
void WaveEdits::dropEvictedEdits(int64_t newestCheckpointID) {
    const auto undo = restorableEdits(undoStack_, newestCheckpointID, releasedCheckpoints_);
    const auto redo = restorableEdits(redoStack_, newestCheckpointID, releasedCheckpoints_);
    if (undo.size() != undoStack_.size()) setWaveformUndoStack(undo);
    if (redo.size() != redoStack_.size()) setWaveformRedoStack(redo);
}

// Appending and filtering are published in one step. The redo entries are dropped because they
// lead on from a state that the new edit has replaced.
void WaveEdits::recordWaveformEdit(const WaveformEditCheckpoint& edit) {
    QList<WaveformEditCheckpoint> undo = undoStack_;
    undo.append(edit);
    setWaveformUndoStack(restorableEdits(undo, edit.checkpointID, releasedCheckpoints_));
    setWaveformRedoStack({});
}

// Compares the checkpoint on top of the undo stack with the one noted at the last save. Saved with
// 7 on top, a further edit with 8 makes this true, and undoing it brings 7 back and makes it
// false. An empty stack compares as no checkpoint, so audio without edits or a mark counts as
// saved.
bool WaveEdits::hasUnsavedEdits() const {
    const std::optional<int64_t> top = undoStack_.isEmpty()
                                           ? std::nullopt
                                           : std::optional<int64_t>(undoStack_.last().checkpointID);
    return document_.audio().has_value() && top != savedEditMark_;
}

void WaveEdits::markEditsSaved() {
    savedEditMark_ = undoStack_.isEmpty() ? std::nullopt
                                          : std::optional<int64_t>(undoStack_.last().checkpointID);
}

// --- Operations ---

QCoro::Task<Outcome<>> WaveEdits::copySelection() {
    const auto running = flows_.token();
    const auto range = editRange(view_.selection());
    // Having nothing selected is not an error: the copy ends as done and the clipboard keeps what
    // it held.
    if (!range) co_return Outcome<>::done();
    const int64_t lo = range->first;
    const int64_t hi = range->second;
    AppLogger::ui.info(rangeText("copy", lo, hi));
    QPointer<WaveEdits> self(this);
    // The bridge is held locally because it must survive the await even if this object does not;
    // `self` then tells whether members may still be used.
    std::shared_ptr<HostBridge> bridge = bridge_;
    auto copying = bridge->copyFrames(lo, hi);
    auto block = co_await copying;
    if (!self) co_return abandoned();
    if (!block) {
        notices_.notify(Notice::error(u"copy: "_qs, message(block.error())));
        co_return Outcome<>::failed(u"copy: "_qs + message(block.error()));
    }
    // Reached only on success, so a failed copy leaves the earlier clipboard and its peaks in
    // place. The peaks are captured with the audio so that a paste can patch the overview without
    // asking the engine.
    setClipboard(std::move(block).value());
    captureClipboardPeaks(lo, hi);
    co_return Outcome<>::done();
}

QCoro::Task<Outcome<>> WaveEdits::cutSelection() {
    auto cutting = removeRange(Kind::cut);
    Outcome<> cut = co_await cutting;
    co_return cut;
}

QCoro::Task<Outcome<>> WaveEdits::deleteSelection() {
    auto deleting = removeRange(Kind::deleteRange);
    Outcome<> deleted = co_await deleting;
    co_return deleted;
}

// Shared by cut and delete, which differ in the texts and in whether the audio goes to the
// clipboard. The engine is changed first, then the overview and viewport are patched, the edit is
// announced, the player follows in place, and the overview is refreshed last. After each await
// `self` is checked before a member is used.
QCoro::Task<Outcome<>> WaveEdits::removeRange(Kind kind) {
    const auto running = flows_.token();
    const bool cut = kind == Kind::cut;
    const auto range = editRange(view_.selection());
    if (!range) co_return Outcome<>::done();
    Outcome<BusyGate::Hold> taken =
        takeGate(document_, notices_, cut ? u"Cutting selection…"_qs : u"Deleting selection…"_qs,
                 cut ? u"Cut"_qs : u"Delete"_qs);
    if (!taken) co_return Outcome<>::endedAs(taken);
    // A local of the coroutine, so the gate stays taken across the awaits below, the final refresh
    // included.
    const BusyGate::Hold hold = std::move(taken).value();
    const int64_t lo = range->first;
    const int64_t hi = range->second;
    AppLogger::ui.info(rangeText(cut ? "cut" : "delete", lo, hi));

    QPointer<WaveEdits> self(this);
    std::shared_ptr<HostBridge> bridge = bridge_;
    const QString prefix = cut ? u"cut: "_qs : u"delete: "_qs;
    // Has to precede the cut: this checkpoint is what an undo rolls back to.
    auto taking = bridge->takeCheckpoint();
    const Result<int64_t> checkpointed = co_await taking;
    if (!self) co_return abandoned();
    if (!checkpointed) co_return failedBeforeEdit(notices_, prefix, checkpointed.error());
    const int64_t checkpoint = *checkpointed;
    // Captured after the checkpoint is known and before the cut, while view and player still
    // describe the audio being left.
    const WaveformEditCheckpoint before = currentEditState(checkpoint, kind);
    ByteBlock block;
    // The frames must be read before they are cut. They stay in a local until the cut has
    // succeeded, so a failure at either step leaves the clipboard as it was.
    if (cut) {
        auto copying = bridge->copyFrames(lo, hi);
        auto copied = co_await copying;
        if (!self) co_return abandoned();
        if (!copied) {
            notices_.notify(Notice::error(prefix, message(copied.error())));
            // Nothing was edited, but a checkpoint was taken, so the stacks are filtered against
            // its ID all the same.
            dropEvictedEdits(checkpoint);
            co_return Outcome<>::failed(prefix + message(copied.error()));
        }
        block = std::move(copied).value();
    }
    auto removing = bridge->cutFrames(lo, hi);
    const Result<void> removed = co_await removing;
    if (!self) co_return abandoned();
    if (!removed) {
        notices_.notify(Notice::error(prefix, message(removed.error())));
        dropEvictedEdits(checkpoint);
        co_return Outcome<>::failed(prefix + message(removed.error()));
    }
    auto counting = bridge->totalFrames();
    const int64_t total = co_await counting;
    if (!self) co_return abandoned();

    if (cut) {
        // Taken while the waveform still shows the removed audio.
        setClipboard(block);
        captureClipboardPeaks(lo, hi);
    }
    // Has to run while the viewport still holds the length from before the cut, because that
    // length maps lo and hi to bins. The new total is written just after.
    removeWaveformBins(lo, hi);
    WaveformViewport next = view_.viewport();
    next.totalFrames = total;
    view_.setViewport(next);
    view_.setSelection(std::nullopt);
    // The undo entry travels with the announcement, which is sent only after the engine has cut,
    // so a failed cut adds no entry.
    auto announcing = announce_({.recorded = before, .restore = {}});
    co_await announcing;
    if (!self) co_return abandoned();
    // Cutting 8000 to 10000 out of 10000 frames leaves 8000, and the cursor lands on the new end.
    view_.setEditCursorFrame(std::min(total, lo));
    PlaybackEngine& player = playback_;
    // The player drops the same frames itself, so no reload is needed. It is sought to the cut
    // only when stopped, so that running playback is not pulled back there.
    player.removeFrames(lo, hi);
    if (!player.isPlaying()) player.seek(view_.editCursorFrame());

    auto refreshing = refresh_.refreshWaveform();
    co_await refreshing;
    if (!self) co_return abandoned();
    co_return Outcome<>::done();
}

QCoro::Task<Outcome<>> WaveEdits::paste() {
    const auto running = flows_.token();
    // While a cut is finishing the clipboard may not hold its audio yet: refused with the reason.
    if (!clipboard_ && document_.busyGate().admitsUserOperation()) co_return Outcome<>::done();
    Outcome<BusyGate::Hold> taken = takeGate(document_, notices_, u"Pasting…"_qs, u"Paste"_qs);
    if (!taken) co_return Outcome<>::endedAs(taken);
    const BusyGate::Hold hold = std::move(taken).value();
    // Read once, because the playhead can move during the awaits; engine, overview and cursor must
    // all use the same frame.
    const int64_t at = playback_.playheadFrame();
    const ByteBlock block = clipboard_;
    AppLogger::ui.info(u"paste at=%1 clipBytes=%2"_qs.arg(at).arg(block->size()));

    QPointer<WaveEdits> self(this);
    std::shared_ptr<HostBridge> bridge = bridge_;
    // Taken before the paste, so that undoing it has a state without the inserted audio to return
    // to.
    auto taking = bridge->takeCheckpoint();
    const Result<int64_t> checkpointed = co_await taking;
    if (!self) co_return abandoned();
    if (!checkpointed) co_return failedBeforeEdit(notices_, u"paste: "_qs, checkpointed.error());
    const int64_t checkpoint = *checkpointed;
    const WaveformEditCheckpoint before = currentEditState(checkpoint, Kind::paste);
    auto pasting = bridge->pasteFrames(at, block);
    const Result<void> pasted = co_await pasting;
    if (!self) co_return abandoned();
    if (!pasted) {
        notices_.notify(Notice::error(u"paste: "_qs, message(pasted.error())));
        dropEvictedEdits(checkpoint);
        co_return Outcome<>::failed(u"paste: "_qs + message(pasted.error()));
    }
    auto counting = bridge->totalFrames();
    const int64_t total = co_await counting;
    if (!self) co_return abandoned();

    // As with a removal, the viewport must still hold the old length here: `at` is a position in
    // the audio before the paste.
    insertClipboardBins(at);
    WaveformViewport next = view_.viewport();
    next.totalFrames = total;
    view_.setViewport(next);
    view_.setSelection(std::nullopt);
    auto announcing = announce_({.recorded = before, .restore = {}});
    co_await announcing;
    if (!self) co_return abandoned();
    // The cursor goes to the start of the pasted audio, not its end; a player that is running
    // keeps its place.
    view_.setEditCursorFrame(std::min(total, at));
    if (!playback_.isPlaying()) playback_.seek(view_.editCursorFrame());

    auto refreshing = refresh_.refreshWaveform();
    co_await refreshing;
    if (!self) co_return abandoned();
    // The player cannot grow in place: it is refilled from the engine.
    auto reloading = refresh_.reloadPlayback();
    co_await reloading;
    if (!self) co_return abandoned();
    co_return Outcome<>::done();
}

QCoro::Task<Outcome<>> WaveEdits::undoEdit() {
    auto undoing = undoOrRedo(true);
    Outcome<> undone = co_await undoing;
    co_return undone;
}

QCoro::Task<Outcome<>> WaveEdits::redoEdit() {
    auto redoing = undoOrRedo(false);
    Outcome<> redone = co_await redoing;
    co_return redone;
}

// Serves both directions by swapping the roles of the stacks. With undo entries 4 and 7, an undo
// takes checkpoint 9 of the present state, rolls back to 7 and leaves 4 on the undo stack and 9 on
// the redo stack. A redo then rolls back to 9 in the same way, and the entry it puts on the undo
// stack carries another new checkpoint.
QCoro::Task<Outcome<>> WaveEdits::undoOrRedo(bool undo) {
    const auto running = flows_.token();
    const QString label = undo ? u"Undoing edit…"_qs : u"Redoing edit…"_qs;
    const QString action = undo ? u"Undo"_qs : u"Redo"_qs;
    // A key pressed while an edit is still finishing meets an empty stack (the edit records
    // itself only once the engine is done): the answer is that an operation runs, not silence.
    if (!document_.busyGate().admitsUserOperation())
        co_return Outcome<>::endedAs(takeGate(document_, notices_, label, action));
    // Said rather than passed over silently: a caller that asked for an undo learns there was
    // none, instead of reading an unchanged state as one that was restored.
    if ((undo ? undoStack_ : redoStack_).isEmpty())
        co_return Outcome<>::refused(Outcome<>::Refusal::unavailable,
                                     undo ? u"Nothing to undo."_qs : u"Nothing to redo."_qs);
    Outcome<BusyGate::Hold> taken = takeGate(document_, notices_, label, action);
    if (!taken) co_return Outcome<>::endedAs(taken);
    const BusyGate::Hold hold = std::move(taken).value();
    // Copied out of the stack, since the stacks may be replaced during the awaits; the entry is
    // searched for again afterwards.
    const WaveformEditCheckpoint entry = (undo ? undoStack_ : redoStack_).last();
    AppLogger::ui.info((undo ? u"waveform undo "_qs : u"waveform redo "_qs) +
                       editKindText(entry.kind) + u" → checkpoint %1"_qs.arg(entry.checkpointID));
    // Captured before the first await, so it holds the positions from when the key was pressed.
    // The checkpoint ID is not known yet: 0 is written here, and `fresh` replaces it before the
    // state goes on the other stack.
    WaveformEditCheckpoint current = currentEditState(0, entry.kind);
    // Carried over so that the entry for the way back still belongs to the same repair.
    current.repairID = entry.repairID;

    QPointer<WaveEdits> self(this);
    std::shared_ptr<HostBridge> bridge = bridge_;
    const QString prefix = undo ? u"undo: "_qs : u"redo: "_qs;
    // Must come before the rollback, or the state being left could not be reached again by the
    // opposite step.
    auto taking = bridge->takeCheckpoint();
    const Result<int64_t> checkpointed = co_await taking;
    if (!self) co_return abandoned();
    if (!checkpointed) co_return failedBeforeEdit(notices_, prefix, checkpointed.error());
    const int64_t fresh = *checkpointed;
    auto rollingBack = bridge->rollbackSplicing(entry.checkpointID);
    const Result<QBFrameSplice> restored = co_await rollingBack;
    if (!self) co_return abandoned();
    // Read anew after the awaits. An index of -1 means the entry has left its stack meanwhile, and
    // then there is nothing to remove.
    QList<WaveformEditCheckpoint> from = undo ? undoStack_ : redoStack_;
    QList<WaveformEditCheckpoint> to = undo ? redoStack_ : undoStack_;
    const qsizetype index = from.lastIndexOf(entry);
    if (!restored) {
        QString text = message(restored.error());
        if (restored.error().code == quillbarrow::kQBUnknownCheckpoint) {
            // The engine let go of this edit's audio: the entry can never be restored, and left
            // on top it would block every older one.
            if (index >= 0) from.removeAt(index);
            text += u" — this edit can no longer be "_qs + (undo ? u"undone"_qs : u"redone"_qs) +
                    u" and was removed from the history."_qs;
            if (undo)
                setWaveformUndoStack(from);
            else
                setWaveformRedoStack(from);
        }
        notices_.notify(Notice::error(prefix, text));
        // The checkpoint for the way back was taken although the rollback failed, so both stacks
        // are filtered against it.
        dropEvictedEdits(fresh);
        co_return Outcome<>::failed(prefix + text);
    }
    auto counting = bridge->totalFrames();
    const int64_t total = co_await counting;
    if (!self) co_return abandoned();
    // Gets the length from before the rollback, which the player must still match. False is no
    // failure of the undo: it only means that the player has to be reloaded further down.
    auto mirroring = mirrorRollback(restored.value(), current.totalFrames);
    const bool mirrored = co_await mirroring;
    if (!self) co_return abandoned();

    // The history moves only now, after the rollback succeeded; both new lists are complete before
    // the first setter emits.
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
    // A toast that offered to undo an edit ("… Ctrl+Z undoes it.") no longer speaks of the last
    // edit once an undo or redo has run.
    notices_.notify(Notice::withdrawUndoOffer());
    WaveformViewport next = view_.viewport();
    next.totalFrames = total;
    view_.setViewport(next);
    // Selection, cursor and playhead come from the entry; the two positions are limited to the
    // engine's new length.
    view_.setSelection(entry.selection);
    view_.setEditCursorFrame(std::min(total, entry.editCursorFrame));
    const int64_t playhead = std::min(total, entry.playheadFrame);
    playback_.seek(playhead);
    // A player that still holds the audio of before the undo held a playhead past its end to
    // it; once the player holds the restored audio the playhead goes where it belongs.
    const int64_t heldAt = playback_.playheadFrame();
    // Only `restore` is filled, because the stacks were already moved above; a removal or paste
    // sends `recorded` instead.
    auto announcing = announce_({.restore = AudioChange::Restore{entry, current, undo}});
    co_await announcing;
    if (!self) co_return abandoned();
    const int64_t revision = document_.waveformRevision();

    auto refreshing = refresh_.refreshWaveform();
    co_await refreshing;
    if (!self) co_return abandoned();
    // A patched player already holds the restored audio, so the costlier reload is skipped.
    if (!mirrored) {
        auto reloading = refresh_.reloadPlayback();
        co_await reloading;
        if (!self) co_return abandoned();
        // Seeks only if the playhead was held short, has not moved since and the audio is
        // unchanged, so a seek made meanwhile is not overridden. Example: a player still holding
        // 8000 frames keeps a playhead meant for 9000 at 8000; after the reload to 10000 frames it
        // goes to 9000.
        if (heldAt != playhead && playback_.playheadFrame() == heldAt &&
            document_.waveformRevision() == revision)
            playback_.seek(playhead);
    }
    co_return Outcome<>::done();
}

// Applies the engine's splice to the player's own buffer, fetching only the inserted frames. It
// returns false whenever that is impossible or not worthwhile, and the caller then reloads.
QCoro::Task<bool> WaveEdits::mirrorRollback(QBFrameSplice change, int64_t framesBefore) {
    QPointer<WaveEdits> self(this);
    PlaybackEngine& playback = playback_;
    // With 8000 frames before, none removed and 2000 inserted, the result is 10000 frames and the
    // limit is 2500, so the player is patched. With 3000 inserted it is 11000 and 2750, so it is
    // reloaded.
    const int64_t framesAfter = framesBefore - change.removed + change.inserted;
    // Fetching most of the audio to patch it in costs more than loading it whole.
    const PreparedPlayback* player = playback.masterBuffer();
    // The splice is only meaningful for a player of exactly the old length, and the range to
    // replace must lie within it.
    if (!player || playback.totalFrames() != framesBefore || change.from < 0 ||
        change.removed < 0 || change.inserted < 0 || change.from + change.removed > framesBefore ||
        change.inserted > framesAfter / 4)
        co_return false;
    std::vector<const float*> samples;
    ByteBlock block;
    // Undoing a paste usually just removes frames; nothing is fetched then and `samples` stays
    // empty.
    if (change.inserted > 0) {
        std::shared_ptr<HostBridge> bridge = bridge_;
        // Runs after the rollback, so `from` and the inserted count address the restored audio in
        // the engine.
        auto copying = bridge->copyFrames(change.from, change.from + change.inserted);
        auto copied = co_await copying;
        if (!self || !copied || !*copied) co_return false;
        // Stored in the outer variable so that the block behind the channel pointers lives until
        // replaceFrames has run.
        block = std::move(copied).value();
        auto channels = qbClipboardChannels(*block, static_cast<uint64_t>(change.inserted),
                                            static_cast<uint32_t>(player->channelCount()));
        if (!channels) co_return false;
        samples = std::move(*channels);
    }
    co_return playback.replaceFrames(change.from, change.from + change.removed, samples.data(),
                                     change.inserted);
}

// --- Overview patches ---

void WaveEdits::captureClipboardPeaks(int64_t lo, int64_t hi) {
    // Set before the early return, so a later paste still knows how many frames it inserts when no
    // peaks could be captured.
    clipboardFrames_ = hi - lo;
    const int64_t total = view_.viewport().totalFrames;
    const auto& waveform = document_.waveform();
    // Cleared first, so that peaks of an earlier copy are never paired with the new length.
    clipboardPeaks_.clear();
    if (!waveform || total <= 0 || lo >= hi) return;
    // Clamped to the audio before slicing; if nothing of the range lies inside, the peaks stay
    // empty.
    const int64_t a = std::max<int64_t>(lo, 0);
    const int64_t b = std::min(total, hi);
    if (a < b) clipboardPeaks_ = slicePeaks(waveform->samples, a, b, total);
}

void WaveEdits::removeWaveformBins(int64_t lo, int64_t hi) {
    const auto& waveform = document_.waveform();
    if (!waveform) return;
    // The viewport's total must still be the length that the bins cover, so callers update the
    // viewport only afterwards.
    document_.setWaveform(
        WaveformPeaks{removePeakBins(waveform->samples, lo, hi, view_.viewport().totalFrames)});
}

void WaveEdits::insertClipboardBins(int64_t at) {
    const auto& waveform = document_.waveform();
    const int64_t total = view_.viewport().totalFrames;
    // Without a waveform, a copied length or a known total there are no bins to place, and the
    // overview waits for the refresh that follows the paste.
    if (!waveform || clipboardFrames_ <= 0 || total <= 0) return;
    document_.setWaveform(WaveformPeaks{
        insertPeakBins(waveform->samples, clipboardPeaks_, clipboardFrames_, at, total)});
}

} // namespace morrowdale
