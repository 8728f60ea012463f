#include "core/audio_opening.h"

#include "agent/agent_choices.h"
#include "agent/agent_runtime.h"
#include "agent/agent_state_publisher.h"
#include "base/app_logger.h"
#include "base/notice_sink.h"
#include "base/off_thread.h"
#include "base/private_temp_dir.h"
#include "base/running_flows.h"
#include "base/tag_caps.h"
#include "base/working_copies.h"
#include "core/agent_start_flow.h"
#include "core/audio_refresh.h"
#include "core/background_analysis.h"
#include "core/failure_texts.h"
#include "core/operation_support.h"
#include "core/source_tags.h"
#include "core/wave_edits.h"
#include "document/audio_document.h"
#include "document/view_navigation.h"
#include "host/host_bridge.h"
#include "mixcheck/audition.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace morrowdale {

namespace {

// Opens of audio files and of projects replace one another.
const QString kOpenTag = QStringLiteral("open");
// Draws of a working copy's name before giving up (a clash of its short prefix is rare).
constexpr int kCopyNameAttempts = 4;
// The view's first guess of the canvas width (pixels); the view fits itself to its real width.
constexpr double kFirstCanvasWidth = 1200.0;

QString lastPathComponent(const QString& path) {
    return QFileInfo(path).fileName();
}

double secondsSince(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

} // namespace

Outcome<AudioOpening::Admission> AudioOpening::admit() {
    using Refusal = Outcome<Admission>::Refusal;
    // Dropped rather than queued: the splice is about to change the audio this would replace.
    if (host_.audition.transitionApplying())
        return Outcome<Admission>::refused(Refusal::locked, kSpliceMessage);
    // An edit or an export of the current audio must end first; a newer open takes over from an
    // older one that is still being opened.
    BusyAdmission admission;
    admission.supersedes = kOpenTag;
    Outcome<BusyGate::Hold> taken = OperationGate::take(
        document_.busyGate(),
        [this](const QString& text, bool success, double seconds) {
            notices_.notify(Notice::toast(text, success, seconds));
        },
        AudioBusyState::idle(), admission);
    if (!taken) return Outcome<Admission>::endedAs(taken);
    return Admission{std::move(taken).value(), requests_.next()};
}

QCoro::Task<bool> AudioOpening::awaitEarlierDecode(uint64_t request) {
    QPointer<AudioOpening> alive(this);
    // Decodes run one after another, so the engine ends up holding the newest file.
    if (decodeInFlight_ && !decodeInFlight_->isFinished()) {
        auto previous = *decodeInFlight_;
        co_await previous;
    }
    co_return alive&& requests_.isCurrent(request);
}

QFuture<Result<AudioInfo>> AudioOpening::decode(const QString& path, int64_t wavStartByte) {
    auto decoding = bridge_->open(path, wavStartByte);
    decodeInFlight_ = decoding;
    return decoding;
}

void AudioOpening::beginLoading(const QString& shownURL) {
    const AgentState& now = publisher_.state();
    if (!agentBeforeLoading_ && !std::holds_alternative<agent_state::LoadingAudio>(now))
        agentBeforeLoading_ = now;
    publisher_.setState(agent_state::LoadingAudio{shownURL});
    document_.setLoadingAudio(true);
}

void AudioOpening::endLoading(uint64_t request) {
    if (!requests_.isCurrent(request)) return;
    document_.setLoadingAudio(false);
    publisher_.setState(agentBeforeLoading_.value_or(agent_state::Idle{}));
    agentBeforeLoading_.reset();
}

void AudioOpening::dropPreviousAudio(uint64_t request) {
    agentBeforeLoading_.reset();
    host_.resetForNewAudio();
    document_.setWaveformRevision(document_.waveformRevision() + 1);
    if (requests_.isCurrent(request)) notices_.notify(Notice::clearError());
}

void AudioOpening::replaceStagedSessionFile(const QString& workingCopy) {
    // The old copy is as long as the mix: on a disk that discards freed blocks at once, removing
    // it takes about half a second per gigabyte, which the window must not wait for. Its name is
    // never used again.
    if (stagedSessionURL_ && *stagedSessionURL_ != workingCopy)
        runOffThread([old = *stagedSessionURL_] { QFile::remove(old); });
    stagedSessionURL_ = workingCopy;
}

AudioOpening::AudioOpening(AudioDocument& document, std::shared_ptr<HostBridge> bridge,
                           AgentRuntime& agent, AgentStatePublisher& publisher, NoticeSink& notices,
                           AudioOpeningHost host, QObject* parent)
    : QObject(parent), document_(document), bridge_(std::move(bridge)), agent_(agent),
      publisher_(publisher), notices_(notices), host_(std::move(host)) {
    // The first making of this process's working folder sweeps the folders of dead processes
    // (gigabytes after a crash); done at launch rather than at the first open.
    runOffThread([] { ensureProcessWorkingDir(); });
}

AudioOpening::~AudioOpening() {
    // The open audio's copy goes with the application; what a crash leaves, the next start
    // removes.
    if (stagedSessionURL_) QFile::remove(*stagedSessionURL_);
}

void AudioOpening::forgetStagedSessionFile() {
    if (stagedSessionURL_) QFile::remove(*stagedSessionURL_);
    stagedSessionURL_.reset();
}

void AudioOpening::recordOpenFailure(const QString& chosen, const Telemetry::ErrorValue& error) {
    Telemetry::recordError(error, u"audio.decode"_qs,
                           QVariantMap{{u"extension"_qs, QFileInfo(chosen).suffix().toLower()}});
}

Outcome<> AudioOpening::fail(const QString& prefix, const QString& message) {
    notices_.notify(Notice::error(prefix, message));
    return Outcome<>::failed(prefix + message);
}

QFuture<Result<QString, Failure>> AudioOpening::stageWorkingCopy(const QString& chosen) {
    return runOffThread([chosen]() -> Result<QString, Failure> {
        const Result<QString, Failure> folder = ensureProcessWorkingDir();
        if (!folder) return folder.error();
        // A name taken already (a prefix drawn twice) is drawn again; the copy never replaces.
        Failure failure;
        for (int attempt = 0; attempt < kCopyNameAttempts; ++attempt) {
            const QString destination =
                *folder + u"/"_qs + workingCopyName(lastPathComponent(chosen));
            const Result<void, Failure> copied = copyToNewFile(chosen, destination);
            if (copied) return destination;
            failure = copied.error();
            if (!QFileInfo::exists(destination)) break;
        }
        return failure;
    });
}

QCoro::Task<Outcome<>> AudioOpening::open(QString chosen) {
    Outcome<Admission> admitted = admit();
    if (!admitted) co_return Outcome<>::endedAs(admitted);
    Admission admission = std::move(admitted).value();
    const uint64_t request = admission.request;
    const auto counted = host_.flows.token();
    // The agent starts with the goal and budget of the moment the file was chosen.
    const AgentGoal goal = host_.choices.goal();
    const double budget = host_.choices.budgetCapUSD();
    QPointer<AudioOpening> alive(this);
    QElapsedTimer started;
    started.start();
    AppLogger::app.info(u"[quillbarrow] startSession "_qs + lastPathComponent(chosen));
    beginLoading(chosen);

    auto staging = stageWorkingCopy(chosen);
    const Result<QString, Failure> staged = co_await staging;
    // A newer open takes over before this one reaches the engine, so whatever becomes of the
    // newer one the engine keeps the audio the state shows.
    if (!alive || !requests_.isCurrent(request)) {
        if (staged) QFile::remove(*staged); // never handed to the engine
        co_return Outcome<>::refused(Outcome<>::Refusal::busy, kSupersededMessage);
    }
    if (!staged) {
        endLoading(request);
        recordOpenFailure(chosen, {QString(), 0, staged.error().text});
        co_return fail(u"stage: "_qs, staged.error().text);
    }

    auto earlier = awaitEarlierDecode(request);
    const bool stillWanted = co_await earlier;
    if (!stillWanted) {
        if (alive) QFile::remove(*staged);
        co_return Outcome<>::refused(Outcome<>::Refusal::busy, kSupersededMessage);
    }
    // The tags are read from the working copy, beside the decode: the chosen name may stand for
    // another file (a FIFO) by now, and a hostile header must not hold the window.
    QFuture<TrackMetadata> tagsReading =
        runOffThread([copy = *staged, title = QFileInfo(chosen).completeBaseName()] {
            return sourceTrackMetadata(copy, title);
        });
    auto decoding = decode(*staged);
    Result<AudioInfo> info = co_await decoding;
    if (!alive) co_return Outcome<>::failed(QString());
    if (!info) {
        // The engine kept the open audio: so does the state, and the flows of that audio go on.
        // The copy of a file that cannot be opened is of no use to anyone.
        runOffThread([copy = *staged] { QFile::remove(copy); });
        endLoading(request);
        recordOpenFailure(chosen, Telemetry::errorValue(info.error()));
        AppLogger::app.error(u"decode of "_qs + QFileInfo(chosen).fileName() + u" failed: "_qs +
                             QString::fromStdString(info.error().message));
        co_return fail(u"Could not open “%1”: "_qs.arg(QFileInfo(chosen).fileName()),
                       openFailureReason(info.error().message));
    }
    // The engine holds this file now: the flows of the audio before it are stale. Decodes run
    // one after another, so only a later decode can replace this one's audio; until one does,
    // the state shows this file (also after a newer open failed).
    const uint64_t session = beginAudioSession();
    replaceStagedSessionFile(*staged);
    AppLogger::app.info(QString::asprintf("[quillbarrow] decode %.2fs -> %ldHz %ldch %.1fs",
                                          secondsSince(started), long(info->sampleRate),
                                          long(info->channels), info->durationSeconds));

    // Done long before an audio of any length decodes; bounded by its budget in any case.
    const TrackMetadata tags = co_await tagsReading;
    if (!alive) co_return Outcome<>::failed(QString());
    auto counting = bridge_->totalFrames();
    const int64_t totalFrames = co_await counting;
    if (!alive) co_return Outcome<>::failed(QString());
    if (!isCurrentAudio(session))
        co_return Outcome<>::refused(Outcome<>::Refusal::busy, kSupersededMessage);
    dropPreviousAudio(request);
    publishDecodedAudio(*info, totalFrames, chosen, tags);
    Telemetry::logEvent(
        Telemetry::Event::audioLoaded,
        QVariantMap{{u"duration_sec"_qs, qint64(std::llround(info->durationSeconds))},
                    {u"sample_rate"_qs, qint64(info->sampleRate)},
                    {u"channels"_qs, qint64(info->channels)},
                    {u"extension"_qs, QFileInfo(chosen).suffix().toLower()}});
    QCoro::Task<> reloading = startBackgroundTasks(session, info->sampleRate);

    // The audio is loaded: the agent's measuring and its model turn run beside the user's work,
    // and hold the gate only for a step that applies.
    admission.hold.release();
    // The audio is shown: the decoding card goes now, not when the agent's start has waited for
    // the engine (busy with the analysis for seconds); the agent measures it next.
    document_.setLoadingAudio(false);
    publisher_.setState(agent_state::AnalyzingBaseline{});
    start(agentStartFlow(host_.flows.token(), agent_.start(*staged, *info, goal, budget)));
    // A client's next play or seek needs the player to hold the new audio.
    co_await reloading;
    co_return Outcome<>::done();
}

void AudioOpening::publishDecodedAudio(const AudioInfo& info, int64_t totalFrames,
                                       const QString& chosen, const TrackMetadata& tags) {
    document_.setAudio(info);
    document_.setSourceURL(chosen);
    showNewAudio(totalFrames);
    if (!host_.readProviderConfigured() && !std::exchange(connectHintGiven_, true))
        notices_.notify(Notice::toast(
            u"Connect AI in Settings (Ctrl+,) to get mastering suggestions."_qs, false, 6.0));
    startEditHistoryAfresh();
    // The file's own tags travel on into exports, cut to what a tag holds.
    CappedTags capped = capTrackMetadata(tags);
    if (!capped.changes.isEmpty()) {
        AppLogger::app.info(tagCapMessage(capped.changes));
        notices_.notify(Notice::toast(tagCapMessage(capped.changes), false, kTagCapToastSeconds));
    }
    document_.setTrackMetadata(std::move(capped.tags));
}

QCoro::Task<> AudioOpening::startBackgroundTasks(uint64_t session, int64_t sampleRate) {
    host_.analysis.start(session, sampleRate);
    return host_.refresh.reloadPlayback();
}

void AudioOpening::startEditHistoryAfresh() {
    host_.edits.forgetWaveEdits();
    host_.edits.markEditsSaved();
}

void AudioOpening::showNewAudio(int64_t totalFrames) {
    // A fixed first width: the view fits itself to its real width on the fit token below.
    ViewNavigation& view = host_.view;
    view.setViewport(
        {totalFrames, 0, std::max(static_cast<double>(totalFrames) / kFirstCanvasWidth, 1.0)});
    view.setSelection(std::nullopt);
    view.setFitToken(view.fitToken() + 1);
    view.setEditCursorFrame(0);
}

} // namespace morrowdale
