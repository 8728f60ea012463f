// The application's face of the mix check: its published mix-check names forward to the
// session, which reaches back through MixCheckHost.
#include "core/app_environment.h"

#include "core/operation_support.h"

#include "mixcheck/mix_check_session.h"
#include "playback/playback_engine.h"

#include <QPointer>

#include <algorithm>

namespace morrowdale {

void AppEnvironment::installMixCheckSubscriptions() {
    mixCheck_ = new MixCheckSession(*this, hostBridge_, *busyGate_, *playback_,
                                    *transitionPreviewPlayback_, *analysis_, this);
    // The session's state is published under the application's names.
    connect(mixCheck_, &MixCheckSession::mixIssuesChanged, this, &AppEnvironment::mixIssuesChanged);
    connect(mixCheck_, &MixCheckSession::mixScanningChanged, this,
            &AppEnvironment::mixScanningChanged);
    connect(mixCheck_, &MixCheckSession::mixScanRevisionChanged, this,
            &AppEnvironment::mixScanRevisionChanged);
    connect(mixCheck_, &MixCheckSession::mixScanErrorChanged, this,
            &AppEnvironment::mixScanErrorChanged);
    connect(mixCheck_, &MixCheckSession::mixScanProgressChanged, this,
            &AppEnvironment::mixScanProgressChanged);
    connect(mixCheck_, &MixCheckSession::mixScanStageChanged, this,
            &AppEnvironment::mixScanStageChanged);
    connect(mixCheck_, &MixCheckSession::proposedCutChanged, this,
            &AppEnvironment::proposedCutChanged);
    connect(mixCheck_, &MixCheckSession::proposingCutChanged, this,
            &AppEnvironment::proposingCutChanged);
    connect(mixCheck_, &MixCheckSession::selectedIssueIDChanged, this,
            &AppEnvironment::selectedIssueIDChanged);
    connect(mixCheck_, &MixCheckSession::hiddenIssueKindsChanged, this,
            &AppEnvironment::hiddenIssueKindsChanged);
    connect(mixCheck_, &MixCheckSession::mixFilterLikelyOnlyChanged, this,
            &AppEnvironment::mixFilterLikelyOnlyChanged);
    connect(mixCheck_, &MixCheckSession::mixFilterNoiseChanged, this,
            &AppEnvironment::mixFilterNoiseChanged);
    connect(this, &AppEnvironment::waveformRevisionChanged, mixCheck_,
            &MixCheckSession::onRevisionChanged);
    connect(this, &AppEnvironment::waveEditRecorded, mixCheck_, &MixCheckSession::onEditRecorded);
    connect(this, &AppEnvironment::waveEditRestored, mixCheck_,
            [this](const WaveformEditCheckpoint& restored, const WaveformEditCheckpoint& pushed,
                   bool) { mixCheck_->onEditRestored(restored, pushed); });
}

const QList<MixIssue>& AppEnvironment::mixIssues() const {
    return mixCheck_->mixIssues();
}
bool AppEnvironment::mixScanning() const {
    return mixCheck_->mixScanning();
}
int64_t AppEnvironment::mixScanRevision() const {
    return mixCheck_->mixScanRevision();
}
const std::optional<QUuid>& AppEnvironment::selectedIssueID() const {
    return mixCheck_->selectedIssueID();
}
const std::optional<QString>& AppEnvironment::mixScanError() const {
    return mixCheck_->mixScanError();
}
const std::optional<ProposedCut>& AppEnvironment::proposedCut() const {
    return mixCheck_->proposedCut();
}
bool AppEnvironment::proposingCut() const {
    return mixCheck_->proposingCut();
}
const QSet<MixIssueKind>& AppEnvironment::hiddenIssueKinds() const {
    return mixCheck_->hiddenIssueKinds();
}
bool AppEnvironment::mixFilterLikelyOnly() const {
    return mixCheck_->mixFilterLikelyOnly();
}
MixNoiseFilter AppEnvironment::mixFilterNoise() const {
    return mixCheck_->mixFilterNoise();
}
double AppEnvironment::mixScanProgress() const {
    return mixCheck_->mixScanProgress();
}
const QString& AppEnvironment::mixScanStage() const {
    return mixCheck_->mixScanStage();
}

void AppEnvironment::setSelectedIssueID(std::optional<QUuid> value) {
    mixCheck_->setSelectedIssueID(std::move(value));
}
void AppEnvironment::setHiddenIssueKinds(QSet<MixIssueKind> value) {
    mixCheck_->setHiddenIssueKinds(std::move(value));
}
void AppEnvironment::setMixFilterLikelyOnly(bool value) {
    mixCheck_->setMixFilterLikelyOnly(value);
}
void AppEnvironment::setMixFilterNoise(MixNoiseFilter value) {
    mixCheck_->setMixFilterNoise(value);
}
void AppEnvironment::clearBarMarks() {
    setUserDownbeats({});
    setBeatGrid(std::nullopt);
    requestBeatGrid();
}

void AppEnvironment::setProposedCutFade(double seconds) {
    mixCheck_->setProposedCutFade(seconds);
}

std::shared_ptr<void> AppEnvironment::runningFlowToken() {
    return std::make_shared<RunningFlow>(*this);
}

QList<MixIssue> AppEnvironment::filteredMixIssues() const {
    return mixCheck_->filteredMixIssues();
}

QList<MixIssue> AppEnvironment::nonNoiseIssues() const {
    return mixCheck_->nonNoiseIssues();
}

QList<MixIssue> AppEnvironment::nonNoiseIssuesOfShownKinds() const {
    return mixCheck_->nonNoiseIssuesOfShownKinds();
}

void AppEnvironment::toggleHiddenIssueKind(MixIssueKind kind) {
    mixCheck_->toggleHiddenIssueKind(kind);
}

QCoro::Task<Outcome<>> AppEnvironment::scanMix() {
    return mixCheck_->scanMix();
}

void AppEnvironment::setIssueNoise(const QUuid& issueID, bool noise) {
    mixCheck_->setIssueNoise(issueID, noise);
}

std::optional<QString> AppEnvironment::sourceFileName() const {
    return mixCheck_->sourceFileName();
}

std::optional<double> AppEnvironment::sourceDurationSeconds() const {
    return mixCheck_->sourceDurationSeconds();
}

QString AppEnvironment::suggestedFlagsFileName() const {
    return mixCheck_->suggestedFlagsFileName();
}

void AppEnvironment::copyFlagsToPasteboard(bool onScreenOnly) {
    emit pasteboardTextRequested(mixCheck_->copyFlagsText(onScreenOnly));
}

bool AppEnvironment::exportFlags(const QString& destination, bool visibleOnly) {
    return mixCheck_->exportFlags(destination, visibleOnly);
}

const QUuid& AppEnvironment::selectionProposalID() {
    return MixCheckSession::selectionProposalID();
}

QCoro::Task<Outcome<ProposedCut>> AppEnvironment::proposeFixForIssue(const MixIssue& issue) {
    return mixCheck_->proposeFixForIssue(issue);
}

QCoro::Task<Outcome<ProposedCut>>
AppEnvironment::proposeSpliceForSelection(std::optional<FrameRange> range) {
    return mixCheck_->proposeSpliceForSelection(range);
}

void AppEnvironment::clearProposedCut() {
    mixCheck_->clearProposedCut();
}

std::optional<ProposedCut::TrimEdge> AppEnvironment::silenceTrimEdge(const MixIssue& issue) const {
    return mixCheck_->silenceTrimEdge(issue);
}

QCoro::Task<Outcome<>> AppEnvironment::auditionProposedCut() {
    return mixCheck_->auditionProposedCut();
}

QCoro::Task<Outcome<ProposedCut>> AppEnvironment::nudgeSplice(int64_t beats) {
    return mixCheck_->nudgeSplice(beats);
}

void AppEnvironment::trackTransitionPreviewCursor(std::function<int64_t(int64_t)> map) {
    const int64_t total = viewport_.totalFrames;
    if (total < 1) return;
    disconnect(previewCursor_);
    previewCursor_ = connect(transitionPreviewPlayback_, &PlaybackEngine::playheadFrameChanged,
                             this, [this, map = std::move(map), total](qint64 frame) {
                                 if (!transitionPreviewKind_) return;
                                 setEditCursorFrame(std::clamp<int64_t>(map(frame), 0, total));
                             });
}

std::optional<QString> AppEnvironment::applyRefusal() const {
    return mixCheck_->applyRefusal();
}

QCoro::Task<Outcome<>> AppEnvironment::applyProposedCut() {
    return mixCheck_->applyProposedCut();
}

QCoro::Task<> AppEnvironment::shiftRepairsAfterEdit(double lowerSeconds, double upperSeconds,
                                                    double deltaSeconds) {
    return mixCheck_->shiftRepairsAfterEdit(lowerSeconds, upperSeconds, deltaSeconds);
}

void AppEnvironment::revealIssue(const MixIssue& issue) {
    mixCheck_->revealIssue(issue);
}

void AppEnvironment::listenToIssue(const MixIssue& issue) {
    mixCheck_->listenToIssue(issue);
}

void AppEnvironment::setBarStart(int64_t frame) {
    mixCheck_->setBarStart(frame);
}

} // namespace morrowdale
