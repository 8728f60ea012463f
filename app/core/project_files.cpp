// Project files: saving the audio with the working state, and opening one to continue where the
// user left off.
#include "core/project_files.h"

#include "agent/agent_choices.h"
#include "agent/agent_runtime.h"
#include "agent/agent_state_publisher.h"
#include "base/app_logger.h"
#include "base/atomic_bulk_write.h"
#include "base/float_wav.h"
#include "base/int64_cast.h"
#include "base/notice_sink.h"
#include "base/off_thread.h"
#include "base/regular_file_open.h"
#include "base/running_flows.h"
#include "base/sparse_copy.h"
#include "base/tag_caps.h"
#include "base/telemetry.h"
#include "base/viewport_math.h"
#include "base/working_copies.h"
#include "core/agent_start_flow.h"
#include "core/operation_support.h"
#include "core/project_audio_block.h"
#include "core/project_file.h"
#include "core/wave_edits.h"
#include "document/audio_document.h"
#include "document/view_navigation.h"
#include "host/host_bridge.h"
#include "playback/playback_engine.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace morrowdale {

namespace {

using json = nlohmann::json;

// Puts bytes [offset, offset + bytes) of the interleaved float samples of `shape`'s audio at
// `out`, read from the engine. A piece of the file need not start or end on a frame: a frame cut
// by its edge goes through a frame of its own.
Result<void, Failure> readSampleBytes(const QBPcmShape& shape, const HostBridge::PCMRead& read,
                                      qint64 offset, qint64 bytes, char* out) {
    const uint64_t frameBytes = uint64_t(shape.channels) * 4;
    auto failed = [](const QBResult<void>& copied) {
        return Failure{QString::fromStdString(copied.error().message)};
    };
    uint64_t at = uint64_t(offset);
    uint64_t left = uint64_t(bytes);
    std::vector<char> frame(frameBytes);
    while (left > 0) {
        const uint64_t index = at / frameBytes;
        const uint64_t within = at % frameBytes;
        if (within == 0 && left >= frameBytes) {
            const uint64_t whole = left / frameBytes;
            if (const auto copied = read(index, whole, out); !copied) return failed(copied);
            out += whole * frameBytes;
            at += whole * frameBytes;
            left -= whole * frameBytes;
            continue;
        }
        if (const auto copied = read(index, 1, frame.data()); !copied) return failed(copied);
        const uint64_t n = std::min(left, frameBytes - within);
        std::memcpy(out, frame.data() + within, size_t(n));
        out += n;
        at += n;
        left -= n;
    }
    return {};
}

// The project file: the header and metadata, then the audio as a float WAV whose samples are the
// engine's as they stand (its WAV export would clamp them to full scale); written aside and moved
// into place only once on the disk. The audio is read from the engine a piece at a time as it is
// written, never held whole: an hour of stereo is over a gigabyte. The bytes written.
Result<qint64, Failure> writeProjectFile(const QString& destination,
                                         const ProjectMetadata& metadata, const QBPcmShape& shape,
                                         const HostBridge::PCMRead& read) {
    static_assert(std::endian::native == std::endian::little,
                  "the engine's floats are written as the WAV's little-endian samples");
    const auto wavHeader = floatWavHeader(shape.channels, shape.sampleRate, shape.frames);
    if (!wavHeader) return wavHeader.error();
    const auto projectHeader = ProjectFile::encodeHeader(metadata);
    if (!projectHeader) return projectHeader.error();

    const QByteArray head = *projectHeader + *wavHeader;
    const qint64 sampleBytes = qint64(shape.frames * shape.channels * 4);
    const Result<void, Failure> written = writeFileAtomically(
        destination, head, sampleBytes, [&](qint64 offset, qint64 bytes, char* out) {
            return readSampleBytes(shape, read, offset, bytes, out);
        });
    if (!written) return written.error();
    return head.size() + sampleBytes;
}

struct StagedProject {
    ProjectMetadata metadata;
    qint64 audioOffset = 0; // where the audio block (a whole WAV file) starts in the project
    qint64 audioBytes = 0;
    QString audioPath; // the working copy of the audio block, its space reserved
};

// Reads and checks the header and the metadata, and makes room for the working copy of the
// audio in the working folder: whatever can fail before the engine's audio is replaced fails
// here, a full disk included; the failure is a decode error's description or the file
// system's text. The audio itself is copied while the engine reads it.
Result<StagedProject, Failure> stageProject(const QString& projectPath) {
    QFile file;
    if (auto opened = openRegularFile(file, projectPath); !opened) return opened.error();
    const qint64 size = file.size();
    QByteArray prefix = file.read(ProjectFile::kHeaderSize);
    if (auto length = ProjectFile::metadataLength(prefix);
        length && size >= ProjectFile::kHeaderSize + qint64(*length))
        prefix += file.read(*length);
    auto decoded = ProjectFile::decodeHeader(prefix, size);
    if (!decoded) return Failure{decoded.error().description()};
    ProjectFile::Header& header = decoded.value();
    // An empty block would make the engine drop the open audio before failing on it.
    const qint64 audioBytes = size - header.audioOffset;
    if (audioBytes <= 0) return Failure{u"the project holds no audio"_qs};
    if (!file.seek(header.audioOffset)) return Failure{file.errorString()};
    if (const QString missing =
            ProjectAudioBlock::shortfall(file.read(ProjectAudioBlock::kHeadBytes), audioBytes);
        !missing.isEmpty())
        return Failure{missing};

    const Result<QString, Failure> folder = ensureProcessWorkingDir();
    if (!folder) return folder.error();
    const QString audioPath =
        *folder + u"/"_qs +
        workingCopyName(u"project-"_qs + QFileInfo(projectPath).completeBaseName() + u".wav"_qs);
    QFile audio(audioPath);
    if (!audio.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return Failure{audio.errorString()};
    // Room for the data only: the holes of a sparse project take none.
    if (const auto reserved =
            SparseCopy::reserve(file.handle(), header.audioOffset, audio.handle(), audioBytes);
        !reserved) {
        audio.remove();
        const int64_t needed = SparseCopy::dataBytes(file.handle(), header.audioOffset, audioBytes);
        return Failure{u"no room for the working copy of the project's audio (%1 MB): %2"_qs.arg(
            QString::number(double(needed) / 1e6, 'f', 1), reserved.error().text)};
    }
    return StagedProject{std::move(header.metadata), header.audioOffset, audioBytes, audioPath};
}

// Copies the audio block of the project into its working copy (nothing written yet); a failure
// with the file system's text. The kernel copies file to file where it can (an hour of float
// audio is over a gigabyte), and the holes of a sparse project stay holes in its working copy.
Result<void, Failure> copyAudioBlock(const QString& projectPath, qint64 offset, qint64 bytes,
                                     const QString& audioPath) {
    QFile from;
    QFile to(audioPath);
    if (auto opened = openRegularFile(from, projectPath); !opened) return opened.error();
    if (!to.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) return Failure{to.errorString()};
    return SparseCopy::copy(from.handle(), offset, to.handle(), bytes);
}

json flagsJSON(const QList<MixIssue>& issues) {
    json flags = json::array();
    for (const MixIssue& issue : issues) flags.push_back(issue.toJson());
    return flags;
}

// The flags of a project; a failure with the reader's text when one of them is malformed.
Result<QList<MixIssue>, Failure> flagsFrom(const json& flags) {
    QList<MixIssue> issues;
    try {
        for (const json& flag : flags) issues.append(MixIssue::fromJson(flag));
    } catch (const std::exception& e) {
        return Failure{QString::fromUtf8(e.what())};
    }
    return issues;
}

// A flag can be drawn and fixed only where its times name frames of this audio.
bool placeable(const MixIssue& issue, int64_t sampleRate, double durationSeconds) {
    constexpr double kFrameLimit = 9.2e18; // within the 64-bit frame range
    const double rate = static_cast<double>(sampleRate);
    return std::isfinite(issue.start) && std::isfinite(issue.end) && issue.start >= 0.0 &&
           issue.end >= issue.start && issue.start <= durationSeconds &&
           issue.end * rate < kFrameLimit;
}

double secondsSince(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

} // namespace

ProjectFiles::ProjectFiles(AudioDocument& document, std::shared_ptr<HostBridge> bridge,
                           AgentRuntime& agent, AudioOpening& opening, NoticeSink& notices,
                           ProjectFilesHost host, QObject* parent)
    : QObject(parent), document_(document), bridge_(std::move(bridge)), agent_(agent),
      opening_(opening), notices_(notices), host_(std::move(host)) {}

ProjectView ProjectFiles::workingView() const {
    const ViewNavigation& view = host_.view;
    return {view.viewport(), view.selection(), view.editCursorFrame()};
}

void ProjectFiles::showProjectView(const ProjectView& view) {
    ViewNavigation& shown = host_.view;
    shown.setViewport(view.viewport);
    shown.setEditCursorFrame(view.editCursorFrame);
    shown.setSelection(view.selection);
    shown.setFitToken(shown.fitToken() + 1);
    host_.playback.seek(shown.editCursorFrame());
}

QString ProjectFiles::defaultFileName() const {
    const auto& source = document_.sourceURL();
    const QString base = source ? QFileInfo(*source).completeBaseName() : QString();
    return (base.isEmpty() ? u"morrowdale-project"_qs : base) + u".mdproj"_qs;
}

void ProjectFiles::reportError(const QString& prefix, const QString& message,
                               const QString& operation) {
    notices_.notify(Notice::error(prefix, message));
    AppLogger::app.error(u"[project."_qs + operation + u"] "_qs + message);
    Telemetry::recordError({QString(), 0, message}, u"project."_qs + operation);
}

Outcome<BusyGate::Hold> ProjectFiles::takeGate(AudioBusyState shown) {
    return OperationGate::take(
        document_.busyGate(),
        [this](const QString& text, bool success, double seconds) {
            notices_.notify(Notice::toast(text, success, seconds));
        },
        std::move(shown));
}

Outcome<> ProjectFiles::fail(const QString& prefix, const QString& message,
                             const QString& operation) {
    reportError(prefix, message, operation);
    return Outcome<>::failed(prefix + message);
}

namespace {

// The agent part of a project as the runtime resumes it; a part that does not read is left out
// (and logged) rather than failing the whole project.
AgentRuntime::Resume agentResume(const ProjectMetadata& metadata) {
    AgentRuntime::Resume resume;
    if (metadata.history) {
        auto history = historyFromJSON(*metadata.history);
        if (history)
            resume.history = std::move(history).value();
        else
            AppLogger::app.error(u"project agent history dropped: "_qs +
                                 history.error().description());
    }
    if (metadata.setOverview) {
        auto overview = overviewFromJSON(*metadata.setOverview);
        if (overview)
            resume.overview = std::move(overview).value();
        else
            AppLogger::app.error(u"project overview dropped: "_qs + overview.error().description());
    }
    resume.plan = metadata.plan;
    return resume;
}

} // namespace

ProjectMetadata ProjectFiles::buildMetadata() const {
    ProjectMetadata m;
    m.savedAt = projectTimeNow();
    if (const auto& source = document_.sourceURL())
        m.sourceFilename = QFileInfo(*source).fileName();
    const AgentGoal goal = host_.choices.goal();
    m.goal = {targetText(goal.target), goal.targetLUFS, goal.notes};
    const ProjectView view = workingView();
    m.editCursorFrame = view.editCursorFrame;
    if (const auto& selection = view.selection;
        selection && selection->startFrame != selection->endFrame)
        m.selection = PersistedSelection{selection->startFrame, selection->endFrame};
    m.viewport = {view.viewport.startFrame, view.viewport.framesPerPixel};
    const AgentRuntime::Resume agent = agent_.snapshot();
    if (!agent.history.isEmpty()) m.history = historyJSON(agent.history);
    if (agent.overview) m.setOverview = toJSON(*agent.overview);
    m.plan = agent.plan;
    if (const ProjectFlags flags = host_.mixCheckFlags(); !flags.flags.isEmpty())
        m.mixCheck = PersistedMixCheck{flagsJSON(flags.flags), flags.current};
    if (!document_.trackMetadata().isEmpty()) m.trackTags = document_.trackMetadata();
    return m;
}

QCoro::Task<Outcome<>> ProjectFiles::save(QString destination) {
    Outcome<BusyGate::Hold> taken = takeGate(AudioBusyState::applying(u"Saving project…"_qs));
    if (!taken) co_return Outcome<>::endedAs(taken);
    const BusyGate::Hold hold = std::move(taken).value();
    const auto counted = host_.flows.token();
    QPointer<ProjectFiles> alive(this);
    // Captured now, with the audio the save is about to read: no edit starts before it ends.
    const ProjectMetadata metadata = buildMetadata();
    std::shared_ptr<HostBridge> bridge = bridge_;
    QElapsedTimer started;
    started.start();
    auto writing =
        bridge->readingPCM([=](const QBPcmShape& shape, const HostBridge::PCMRead& read) {
            return writeProjectFile(destination, metadata, shape, read);
        });
    const Result<Result<qint64, Failure>> result = co_await writing;
    if (!alive) co_return Outcome<>::failed(QString());
    if (!result)
        co_return fail(u"save: "_qs, QString::fromStdString(result.error().message), u"save"_qs);
    const Result<qint64, Failure>& written = result.value();
    if (!written) co_return fail(u"save: "_qs, written.error().text, u"save"_qs);
    AppLogger::app.info(
        QString::asprintf("[project] save: written and on disk %.2fs", secondsSince(started)));
    const qint64 historyEntries = metadata.history ? qint64(metadata.history->size()) : 0;
    AppLogger::app.info(
        u"saved project %1 (%2 bytes, %3 history entries)"_qs.arg(QFileInfo(destination).fileName())
            .arg(*written)
            .arg(historyEntries));
    Telemetry::logEvent(Telemetry::Event::projectSaved,
                        QVariantMap{{u"size_kb"_qs, qint64(*written / 1024)},
                                    {u"history_entries"_qs, historyEntries}});
    host_.edits.markEditsSaved();
    // The save went through: the banner of an earlier failure has had its answer.
    notices_.notify(Notice::clearError());
    co_return Outcome<>::done();
}

QCoro::Task<Outcome<>> ProjectFiles::open(QString projectPath) {
    AudioOpening& opening = opening_;
    Outcome<AudioOpening::Admission> admitted = opening.admit();
    if (!admitted) co_return Outcome<>::endedAs(admitted);
    AudioOpening::Admission admission = std::move(admitted).value();
    const uint64_t request = admission.request;
    const auto counted = host_.flows.token();
    QPointer<ProjectFiles> alive(this);
    const QString name = QFileInfo(projectPath).fileName();
    QElapsedTimer started;
    started.start();

    auto staging = runOffThread([projectPath] { return stageProject(projectPath); });
    Result<StagedProject, Failure> stagedProject = co_await staging;
    if (!alive || !opening.isCurrent(request)) {
        if (stagedProject) QFile::remove(stagedProject->audioPath);
        co_return Outcome<>::refused(Outcome<>::Refusal::busy, AudioOpening::kSupersededMessage);
    }
    // Nothing was touched yet: on a failure the open audio and its state stay as they were.
    if (!stagedProject) co_return fail(u"open: "_qs, stagedProject.error().text, u"open"_qs);
    StagedProject& staged = stagedProject.value();
    const Result<QList<MixIssue>, Failure> flags =
        staged.metadata.mixCheck ? flagsFrom(staged.metadata.mixCheck->flags) : QList<MixIssue>();
    if (!flags) {
        QFile::remove(staged.audioPath);
        co_return fail(
            u"open: "_qs,
            ProjectFile::DecodeError{ProjectFile::DecodeError::Kind::badJSON, 0, flags.error().text}
                .description(),
            u"open"_qs);
    }
    const double checkedAt = secondsSince(started);

    opening.beginLoading(projectPath);
    auto earlier = opening.awaitEarlierDecode(request);
    const bool stillWanted = co_await earlier;
    if (!stillWanted) {
        QFile::remove(staged.audioPath);
        co_return Outcome<>::refused(Outcome<>::Refusal::busy, AudioOpening::kSupersededMessage);
    }
    // The engine reads the audio block where it lies in the project; the working copy is made
    // afterwards from the pages that read left in the cache, while the audio is shown.
    auto decoding = opening.decode(projectPath, staged.audioOffset);
    Result<AudioInfo> info = co_await decoding;
    const double decodedAt = secondsSince(started);
    if (!alive) co_return Outcome<>::failed(QString());
    if (!info) {
        // The engine kept the open audio: so does the state.
        QFile::remove(staged.audioPath);
        opening.endLoading(request);
        co_return fail(u"open project decode: "_qs, QString::fromStdString(info.error().message),
                       u"open"_qs);
    }
    const uint64_t session = opening.beginAudioSession();
    auto copying = runOffThread([projectPath, offset = staged.audioOffset,
                                 bytes = staged.audioBytes, audioPath = staged.audioPath] {
        return copyAudioBlock(projectPath, offset, bytes, audioPath);
    });
    auto counting = bridge_->totalFrames();
    const int64_t totalFrames = co_await counting;
    if (!alive || !opening.isCurrentAudio(session)) {
        QFile::remove(staged.audioPath); // a newer open took over; the copy may still be going
        co_return Outcome<>::refused(Outcome<>::Refusal::busy, AudioOpening::kSupersededMessage);
    }

    ProjectMetadata metadata = std::move(staged.metadata);
    opening.dropPreviousAudio(request);
    applyMetadata(metadata, info->sampleRate, info->channels, totalFrames, info->durationSeconds,
                  projectPath);
    // The decoding card goes with the audio shown; the agent's own state follows its start.
    opening.endLoading(request);
    const double shownAt = secondsSince(started);
    // The tempo, key and zones of the previous audio must not linger.
    QCoro::Task<> reloading = opening.startBackgroundTasks(session, info->sampleRate);

    const Result<void, Failure> copied = co_await copying;
    if (!alive) co_return Outcome<>::failed(QString());
    AppLogger::app.info(QString::asprintf(
        "[project] open %s: checked %.2fs, decoded %.2fs, shown %.2fs, working copy %.2fs",
        qPrintable(name), checkedAt, decodedAt, shownAt, secondsSince(started)));
    if (!opening.isCurrentAudio(session)) {
        QFile::remove(staged.audioPath);
        co_return Outcome<>::refused(Outcome<>::Refusal::busy, AudioOpening::kSupersededMessage);
    }
    QString sessionFile = staged.audioPath;
    if (copied) {
        opening.replaceStagedSessionFile(staged.audioPath);
    } else {
        // Rare (its space was reserved): the audio is open all the same, without a working copy.
        QFile::remove(staged.audioPath);
        opening.forgetStagedSessionFile(); // the previous audio's
        sessionFile = projectPath;
        reportError(u"open: "_qs, copied.error().text, u"open"_qs);
    }
    // The audio is loaded: the agent's turn runs beside the user's work.
    admission.hold.release();
    start(agentStartFlow(host_.flows.token(),
                         agent_.start(sessionFile, *info, host_.choices.goal(),
                                      host_.choices.budgetCapUSD(), agentResume(metadata))));
    const int64_t history = metadata.history ? int64_t(metadata.history->size()) : 0;
    const int64_t planSteps = metadata.plan ? int64_t(metadata.plan->steps.size()) : 0;
    AppLogger::app.info(u"opened project %1 (%2 history, overview=%3, plan-steps=%4)"_qs.arg(name)
                            .arg(history)
                            .arg(metadata.setOverview ? u"true"_qs : u"false"_qs)
                            .arg(planSteps));
    Telemetry::logEvent(Telemetry::Event::projectOpened,
                        QVariantMap{{u"history_entries"_qs, qint64(history)},
                                    {u"goal_target"_qs, metadata.goal.target}});
    // A client's next play or seek needs the player to hold the new audio.
    co_await reloading;
    co_return Outcome<>::done();
}

void ProjectFiles::applyMetadata(const ProjectMetadata& metadata, int64_t sampleRate,
                                 int64_t channels, int64_t totalFrames, double durationSeconds,
                                 const QString& projectPath) {
    document_.setAudio(AudioInfo{sampleRate, channels, durationSeconds});
    document_.setSourceURL(projectPath);
    // A file may hold any number: the view and the selection are held to this audio.
    ProjectView view;
    const double savedZoom = metadata.viewport.framesPerPixel;
    const double zoom = std::isfinite(savedZoom)
                            ? std::clamp(savedZoom, 1.0, std::max(double(totalFrames), 1.0))
                            : 1.0;
    const int64_t start = clampedViewportStart(metadata.viewport.startFrame, totalFrames, zoom,
                                               host_.view.waveformCanvasWidth());
    if (zoom != std::max(savedZoom, 1.0) || start != metadata.viewport.startFrame)
        AppLogger::app.info(u"project view held to the audio"_qs);
    view.viewport = {totalFrames, start, zoom};
    view.editCursorFrame = std::clamp<int64_t>(metadata.editCursorFrame, 0, totalFrames);

    std::optional<WaveformSelection> selection;
    if (metadata.selection) {
        const WaveformSelection held{
            std::clamp<int64_t>(metadata.selection->startFrame, 0, totalFrames),
            std::clamp<int64_t>(metadata.selection->endFrame, 0, totalFrames)};
        if (held.startFrame != held.endFrame) selection = held;
        if (held != WaveformSelection{metadata.selection->startFrame, metadata.selection->endFrame})
            AppLogger::app.info(u"project selection held to the audio"_qs);
    }
    view.selection = selection;
    showProjectView(view);

    AgentGoal goal;
    goal.target = targetFromText(metadata.goal.target).value_or(AgentGoal::Target::streaming);
    goal.targetLUFS = metadata.goal.targetLUFS;
    if (goal.targetLUFS) {
        // A target no user could set (1e308 LUFS) would be shown with hundreds of digits.
        const double held =
            std::clamp(*goal.targetLUFS, AgentGoal::kLowestLUFS, AgentGoal::kHighestLUFS);
        if (held != *goal.targetLUFS) {
            AppLogger::app.info(u"project loudness target held to %1 LUFS"_qs.arg(held));
            goal.targetLUFS = held;
        }
    }
    goal.targetPeakDbfs = std::nullopt;
    goal.notes = metadata.goal.notes;
    host_.choices.setGoal(goal);
    CappedTags tags = capTrackMetadata(metadata.trackTags.value_or(TrackMetadata::empty()));
    if (!tags.changes.isEmpty()) {
        AppLogger::app.info(tagCapMessage(tags.changes));
        notices_.notify(Notice::toast(tagCapMessage(tags.changes), false, kTagCapToastSeconds));
    }
    document_.setTrackMetadata(std::move(tags.tags));
    opening_.startEditHistoryAfresh();
    document_.setWaveformRevision(document_.waveformRevision() + 1);

    QList<MixIssue> flags;
    bool current = false;
    if (metadata.mixCheck) {
        current = metadata.mixCheck->current;
        const QList<MixIssue> saved = flagsFrom(metadata.mixCheck->flags).value_or({});
        for (const MixIssue& issue : saved)
            if (placeable(issue, sampleRate, durationSeconds)) flags.append(issue);
        if (flags.size() != saved.size())
            AppLogger::app.info(
                u"dropped %1 project flag(s) that cannot be placed on its audio"_qs.arg(
                    saved.size() - flags.size()));
    }
    const int64_t revision = !flags.isEmpty() && current ? document_.waveformRevision() : -1;
    host_.restoreMixCheckFlags(std::move(flags), revision);
}

} // namespace morrowdale
