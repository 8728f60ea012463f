// The view state and the edit history as the mix check and transition repair reach them through
// their host interface (the state is the view's and the wave edits'), and what the wave edits
// reach of the application.
#include "core/app_environment.h"

#include "agent/agent_state_publisher.h"
#include "repair/repair_session.h"

namespace morrowdale {

// This and the accessors below keep no copy of their own: reads and writes go straight to the
// view, so both routes see the same state.
int64_t AppEnvironment::totalFrames() const {
    return view_->viewport().totalFrames;
}

const WaveformViewport& AppEnvironment::viewport() const {
    return view_->viewport();
}

// The reference is to the view's own optional; copy the value if it must outlast a later
// setSelection.
const std::optional<WaveformSelection>& AppEnvironment::selection() const {
    return view_->selection();
}

void AppEnvironment::setSelection(std::optional<WaveformSelection> value) {
    view_->setSelection(std::move(value));
}

int64_t AppEnvironment::editCursorFrame() const {
    return view_->editCursorFrame();
}

void AppEnvironment::setEditCursorFrame(int64_t value) {
    view_->setEditCursorFrame(value);
}

const std::optional<BeatGrid>& AppEnvironment::beatGrid() const {
    return view_->beatGrid();
}

void AppEnvironment::setBeatGrid(std::optional<BeatGrid> value) {
    view_->setBeatGrid(std::move(value));
}

const QList<int64_t>& AppEnvironment::userDownbeats() const {
    return view_->userDownbeats();
}

void AppEnvironment::setUserDownbeats(QList<int64_t> value) {
    view_->setUserDownbeats(std::move(value));
}

// The two ends are passed on as given, neither ordered nor clamped here.
void AppEnvironment::revealRange(int64_t a, int64_t b) {
    view_->revealRange(a, b);
}

void AppEnvironment::requestBeatGrid() {
    view_->requestBeatGrid();
}

void AppEnvironment::updateTotalFrames(int64_t totalFrames) {
    view_->updateTotalFrames(totalFrames);
}

void AppEnvironment::recordWaveformEdit(const WaveformEditCheckpoint& edit) {
    edits_->recordWaveformEdit(edit);
}

void AppEnvironment::dropEvictedEdits(int64_t newestCheckpointID) {
    edits_->dropEvictedEdits(newestCheckpointID);
}

// Refers to the live stack held by the wave edits; recording or dropping edits while iterating
// over it can invalidate the iteration.
const QList<WaveformEditCheckpoint>& AppEnvironment::waveformUndoStack() const {
    return edits_->waveformUndoStack();
}

const QList<WaveformEditCheckpoint>& AppEnvironment::waveformRedoStack() const {
    return edits_->waveformRedoStack();
}

// Takes overview bins, not frames, and hands them on without a range check.
void AppEnvironment::removeWaveformBins(int64_t lo, int64_t hi) {
    edits_->removeWaveformBins(lo, hi);
}

// Clears the toast only if it is the one offering the undo, so unrelated messages stay. The offer
// is recognised by its wording: a toast that should be withdrawn here must contain this exact
// phrase, and changing the phrase in one place breaks the match.
void AppEnvironment::withdrawUndoOffer() {
    if (const auto& toast = publisher_->toast(); toast && toast->contains(u"Ctrl+Z undoes it"_qs))
        publisher_->setToast(std::nullopt);
}

// Tells the repairs that a splice was undone or, with `undo` false, redone, so that the repair
// with this ID can follow.
void AppEnvironment::followRestoredSplice(const QUuid& repairID, bool undo) {
    repair_->followRestoredSplice(repairID, undo);
}

} // namespace morrowdale
