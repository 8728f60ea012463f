// Opening an audio file: the reset of what belongs to the previous audio, the working copy, the
// engine's decode, the publication of the decoded audio and the start of the background tasks.
#include "core/app_environment.h"
#include "core/app_environment_pending_open.h"

#include "base/app_logger.h"
#include "base/off_thread.h"
#include "base/private_temp_dir.h"
#include "core/agent_runtime.h"
#include "core/agent_state_publisher.h"
#include "host/host_bridge.h"
#include "host/track_analysis.h"
#include "playback/playback_engine.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace morrowdale {

namespace {

QString lastPathComponent(const QString& path) {
    return QFileInfo(path).fileName();
}

} // namespace

bool AppEnvironment::refuseWhileAudioBusy() {
    // An edit or an export started while a file is copied or decoded would act on audio the
    // engine is about to replace.
    if (audioBusy().isIdle() && pendingOpens_ == 0) return false;
    showToast(kBusyMessage, false, 2.0);
    return true;
}

bool AppEnvironment::openAudio(const QString& filePath) {
    if (transitionApplying_) return false;
    // An edit or an export of the current audio must end first; a newer open supersedes an
    // older one that is still being opened.
    if (!audioBusy().isIdle()) {
        showToast(kBusyMessage, false, 2.0);
        return false;
    }
    resetForNewAudio();
    const uint64_t request = openRequests_.next();
    launch(openSession(request, filePath, goal_, budgetCapUSD_));
    return true;
}

void AppEnvironment::resetMixCheck() {
    setMixIssues({});
    setSelectedIssueID(std::nullopt);
    setProposedCut(std::nullopt);
    setMixScanRevision(-1);
}

void AppEnvironment::stopTransitionPreview() {
    transitionPreviewRequest_ = QUuid::createUuid();
    setTransitionPreviewLoading(false);
    setTransitionPreviewKind(std::nullopt);
    setTransitionPreviewItemID(std::nullopt);
    disconnect(previewCursor_);
    transitionPreviewPlayback_->pause();
}

void AppEnvironment::resetForNewAudio() {
    resetMixCheck();
    stopTransitionPreview();
    setTransitionHighlight(std::nullopt);
    QList<TransitionRepairItem> items = repairs_;
    for (TransitionRepairItem& item : items) {
        // A match still running for the item finds a new identifier when it returns.
        item.requestID = QUuid::createUuid();
        if (item.match) emit repairDiscardRequested(item.match->repairID);
    }
    setRepairs({});
}

QString AppEnvironment::makeWorkingDirectory(QString* error) {
    return ensureWorkingDir(error).value_or(QString());
}

QFuture<AppEnvironment::Staged> AppEnvironment::stageWorkingCopy(const QString& chosen) {
    return runOffThread([chosen]() -> Staged {
        QString error;
        const QString folder = makeWorkingDirectory(&error);
        if (folder.isEmpty()) return {std::nullopt, error};
        const QString destination = folder + u"/"_qs +
                                    QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                                    u"-"_qs + lastPathComponent(chosen);
        QFile source(chosen);
        if (!source.copy(destination)) return {std::nullopt, source.errorString()};
        return {destination, QString()};
    });
}

void AppEnvironment::replaceStagedSessionFile(const QString& workingCopy) {
    // The old copy is as long as the mix: on a disk that discards freed blocks at once, removing
    // it takes about half a second per gigabyte, which the window must not wait for. Its name is
    // never used again.
    if (stagedSessionURL_ && *stagedSessionURL_ != workingCopy)
        runOffThread([old = *stagedSessionURL_] { QFile::remove(old); });
    stagedSessionURL_ = workingCopy;
}

void AppEnvironment::beginLoadingAudio(const QString& chosen) {
    publisher_->setState(agent_state::LoadingAudio{chosen});
    setSourceURL(chosen);
}

QCoro::Task<> AppEnvironment::openSession(uint64_t request, QString chosen, AgentGoal goal,
                                          double budget) {
    QPointer<AppEnvironment> self(this);
    PendingOpen pending(this);
    QElapsedTimer started;
    started.start();
    AppLogger::app.info(u"[quillbarrow] startSession "_qs + lastPathComponent(chosen));
    beginLoadingAudio(chosen);

    auto staging = stageWorkingCopy(chosen);
    const Staged copy = co_await staging;
    const std::optional<QString> staged = copy.path;
    // A newer open takes over before this one reaches the engine, so whatever becomes of the
    // newer one the engine keeps the audio the state shows.
    if (!self || !openRequests_.isCurrent(request)) {
        if (staged) QFile::remove(*staged); // never handed to the engine
        co_return;
    }
    if (!staged) {
        showError(u"stage: "_qs, copy.error);
        co_return;
    }

    // Decodes run one after another, so the engine ends up holding the newest file.
    if (decodeInFlight_ && !decodeInFlight_->isFinished()) {
        auto previous = *decodeInFlight_;
        co_await previous;
        if (!self || !openRequests_.isCurrent(request)) {
            QFile::remove(*staged);
            co_return;
        }
    }
    const uint64_t session = openSessions_.next();
    auto decoding = hostBridge_->open(*staged);
    decodeInFlight_ = decoding;
    Result<AudioInfo> info = co_await decoding;
    if (!self) co_return;
    // Only a newer decode replaces this one's audio in the engine; until one starts, the state
    // shows this file (and names it again, should a newer open have failed on the way).
    if (!openSessions_.isCurrent(session)) {
        QFile::remove(*staged);
        co_return;
    }
    pending.end();
    setSourceURL(chosen);
    if (!info) {
        reportDecodeFailure(info.error(), chosen);
        co_return;
    }
    replaceStagedSessionFile(*staged);
    AppLogger::app.info(QString::asprintf("[quillbarrow] decode %.2fs -> %ldHz %ldch %.1fs",
                                          secondsSince(started), long(info->sampleRate),
                                          long(info->channels), info->durationSeconds));

    auto counting = hostBridge_->totalFrames();
    const int64_t totalFrames = co_await counting;
    if (!self || !openSessions_.isCurrent(session)) co_return;
    publishDecodedAudio(info->sampleRate, info->channels, totalFrames, chosen,
                        info->durationSeconds);
    startTrackAnalysis(session, info->sampleRate);

    QElapsedTimer agent;
    agent.start();
    auto agentStart = runtime_->start(*staged, info->sampleRate, info->channels, goal,
                                      info->durationSeconds, budget);
    co_await agentStart;
    if (!self) co_return;
    AppLogger::app.info(QString::asprintf(
        "[quillbarrow] runtime.loadAudioAfterDecode returned after %.2fs", secondsSince(agent)));
}

void AppEnvironment::publishDecodedAudio(int64_t sampleRate, int64_t channels, int64_t totalFrames,
                                         const QString& chosen, double duration) {
    setAudio(AudioInfo{sampleRate, channels, duration});
    // A fixed 1200 px: the view fits itself to its real width on the fit token below.
    setViewport({totalFrames, 0, std::max(static_cast<double>(totalFrames) / 1200.0, 1.0)});
    if (!environment_.isProviderConfigured())
        showToast(u"Connect AI in Settings (Ctrl+,) to get mastering suggestions."_qs, false, 6.0);
    setSelection(std::nullopt);
    setFitToken(fitToken_ + 1);
    setEditCursorFrame(0);
    setWaveformUndoStack({});
    setWaveformRedoStack({});
    markEditsSaved();
    TrackMetadata tags;
    tags.title = QFileInfo(chosen).completeBaseName();
    setTrackMetadata(std::move(tags));
    analysis_->reset();
}

void AppEnvironment::reportDecodeFailure(const QBError& error, const QString& chosen) {
    showError(u"decode failed: "_qs, QString::fromStdString(error.message));
    // The engine dropped the previous audio with the failed decode: show that nothing is open
    // rather than a waveform and format the engine no longer holds.
    setAudio(std::nullopt);
    setWaveform(std::nullopt);
    setViewport({});
    setSelection(std::nullopt);
    setEditCursorFrame(0);
    setWaveformUndoStack({});
    setWaveformRedoStack({});
    markEditsSaved();
    analysis_->reset();
    // Nor may the player go on playing audio that is no longer open.
    playbackReloads_.invalidate();
    if (auto empty = PreparedPlayback::allocate(1, 0, playback_->sampleRate()))
        playback_->load(std::move(empty).value());
}

void AppEnvironment::showError(const QString& prefix, const QString& message) {
    publisher_->setLastError(prefix + message);
}

void AppEnvironment::showToast(const QString& message, bool success, double seconds) {
    publisher_->setToastIsSuccess(success);
    publisher_->setToast(message);
    toastPending_ = message;
    // A newer toast restarts the one timer, cancelling the pending dismissal of the older one.
    toastTimer_.start(static_cast<int>(std::lround(seconds * 1000.0)));
}

double AppEnvironment::durationSeconds() const {
    if (!audio_ || audio_->sampleRate < 1) return 0.0;
    return static_cast<double>(viewport_.totalFrames) / static_cast<double>(audio_->sampleRate);
}

} // namespace morrowdale
