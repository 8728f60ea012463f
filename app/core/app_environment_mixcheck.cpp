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
    connect(this, &AppEnvironment::waveformRevisionChanged, mixCheck_,
            &MixCheckSession::onRevisionChanged);
    connect(this, &AppEnvironment::waveEditRecorded, mixCheck_, &MixCheckSession::onEditRecorded);
    connect(this, &AppEnvironment::waveEditRestored, mixCheck_,
            [this](const WaveformEditCheckpoint& restored, const WaveformEditCheckpoint& pushed,
                   bool) { mixCheck_->onEditRestored(restored, pushed); });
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
