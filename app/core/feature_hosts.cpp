/*
 * Connects the mix check, the wave edits and the export to the application's shared objects by
 * forwarding each call. Document facts come from the document, selection, cursor and beat grid
 * from the view state, and undo history from the wave edits, so the hosts hold no copy of that
 * state that could go stale. Messages of all three hosts become `Notice` values handed to one kind
 * of sink. The hosts keep references, so the objects behind them must outlive the hosts.
 */
#include "core/feature_hosts.h"

#include "agent/agent_choices.h"
#include "base/notice_sink.h"
#include "core/running_flows.h"
#include "core/view_navigation.h"
#include "document/audio_document.h"

namespace morrowdale {

const std::optional<AudioInfo>& AppMixCheckHost::audio() const {
    // Hands out the document's own optional by reference; a caller that needs the value across a
    // later change must copy it.
    return document_.audio();
}

const std::optional<QString>& AppMixCheckHost::sourceURL() const {
    return document_.sourceURL();
}

const WaveformViewport& AppMixCheckHost::viewport() const {
    return view_.viewport();
}

int64_t AppMixCheckHost::waveformRevision() const {
    return document_.waveformRevision();
}

const std::optional<WaveformSelection>& AppMixCheckHost::selection() const {
    return view_.selection();
}

void AppMixCheckHost::setSelection(std::optional<WaveformSelection> value) {
    // An empty optional is passed on like any other value, here and in `setBeatGrid`.
    view_.setSelection(std::move(value));
}

int64_t AppMixCheckHost::editCursorFrame() const {
    return view_.editCursorFrame();
}

void AppMixCheckHost::setEditCursorFrame(int64_t value) {
    view_.setEditCursorFrame(value);
}

const std::optional<BeatGrid>& AppMixCheckHost::beatGrid() const {
    return view_.beatGrid();
}

void AppMixCheckHost::setBeatGrid(std::optional<BeatGrid> value) {
    view_.setBeatGrid(std::move(value));
}

const QList<int64_t>& AppMixCheckHost::userDownbeats() const {
    return view_.userDownbeats();
}

void AppMixCheckHost::setUserDownbeats(QList<int64_t> value) {
    view_.setUserDownbeats(std::move(value));
}

void AppMixCheckHost::revealRange(int64_t a, int64_t b) {
    view_.revealRange(a, b);
}

void AppMixCheckHost::requestBeatGrid() {
    view_.requestBeatGrid();
}

void AppMixCheckHost::showToast(const QString& message, bool success, double seconds) {
    services_.notices.notify(Notice::toast(message, success, seconds));
}

void AppMixCheckHost::recordWaveformEdit(const WaveformEditCheckpoint& edit) {
    edits_.recordWaveformEdit(edit);
}

void AppMixCheckHost::dropEvictedEdits(int64_t newestCheckpointID) {
    edits_.dropEvictedEdits(newestCheckpointID);
}

const QList<WaveformEditCheckpoint>& AppMixCheckHost::waveformUndoStack() const {
    return edits_.waveformUndoStack();
}

const QList<WaveformEditCheckpoint>& AppMixCheckHost::waveformRedoStack() const {
    return edits_.waveformRedoStack();
}

void AppMixCheckHost::updateTotalFrames(int64_t totalFrames) {
    view_.updateTotalFrames(totalFrames);
}

QCoro::Task<> AppMixCheckHost::refreshWaveform() {
    // Returns the callback's task as it is instead of awaiting it, so the caller awaits the
    // refresh itself. The callback has to be filled in: calling an empty `std::function` throws.
    return services_.refreshWaveform();
}

QCoro::Task<> AppMixCheckHost::reloadPlayback() {
    return services_.reloadPlayback();
}

void AppMixCheckHost::removeWaveformBins(int64_t lo, int64_t hi) {
    edits_.removeWaveformBins(lo, hi);
}

void AppMixCheckHost::launch(QCoro::Task<>&& flow) {
    // The flow is moved into the running flows, which take it over from the caller; nothing is
    // returned to await.
    services_.flows.launch(std::move(flow));
}

std::shared_ptr<void> AppMixCheckHost::runningFlowToken() {
    // The type-erased pointer lets a caller hold the token without knowing what stands behind it.
    // Keep it for as long as the flow should count as running.
    return services_.flows.token();
}

void AppWaveEditsHost::showToast(const QString& message, bool success, double seconds) {
    services_.notices.notify(Notice::toast(message, success, seconds));
}

void AppWaveEditsHost::showError(const QString& prefix, const QString& message) {
    services_.notices.notify(Notice::error(prefix, message));
}

QCoro::Task<> AppWaveEditsHost::refreshWaveform() {
    return services_.refreshWaveform();
}

QCoro::Task<> AppWaveEditsHost::reloadPlayback() {
    return services_.reloadPlayback();
}

void AppWaveEditsHost::withdrawUndoOffer() {
    services_.notices.notify(Notice::withdrawUndoOffer());
}

void AppWaveEditsHost::followRestoredSplice(const QUuid& repairID, bool undo) {
    // The handler is assigned after construction, so it may still be empty. An undo or redo before
    // then passes without a follow-up instead of throwing.
    if (followRestoredSpliceHandler) followRestoredSpliceHandler(repairID, undo);
}

std::shared_ptr<void> AppWaveEditsHost::runningFlowToken() {
    return services_.flows.token();
}

int64_t AppExportHost::totalFrames() const {
    // The length is read from the viewport at the time of the call, not from the document or the
    // engine.
    return view_.viewport().totalFrames;
}

void AppExportHost::showToast(const QString& message, bool success, double seconds) {
    notices_.notify(Notice::toast(message, success, seconds));
}

void AppExportHost::showError(const QString& prefix, const QString& message) {
    notices_.notify(Notice::error(prefix, message));
}

std::shared_ptr<void> AppExportHost::runningFlowToken() {
    return flows_.token();
}

std::optional<double> AppExportHost::peakCeilingDbtp() const {
    // Derived from the current goal on each call, so a changed goal counts from the next call on.
    // An empty result means there is no ceiling to report.
    return choices_.goal().effectivePeakDbfs();
}

} // namespace morrowdale
