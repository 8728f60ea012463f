// Export of the current audio as WAV or MP3 with the track's tags: the gate it holds, the engine
// writer with its progress relay, the summary or the failure, and the export that waits for idle.
#include "core/audio_export.h"

#include "agent/agent_choices.h"
#include "base/app_logger.h"
#include "base/notice_sink.h"
#include "base/published_setter.h"
#include "base/signal_wait.h"
#include "base/telemetry.h"
#include "core/failure_texts.h"
#include "core/operation_support.h"
#include "document/audio_document.h"
#include "document/view_navigation.h"
#include "export/export_folder.h"
#include "host/host_bridge.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QPointer>

#include <chrono>
#include <limits>
#include <memory>

namespace morrowdale {

namespace {
// Bounds the wait in exportWhenIdle, so that an export cannot hang behind an operation that does
// not end.
constexpr std::chrono::seconds kIdleWaitLimit{60};
} // namespace

// parts_ is declared first and so copies the parts before bridge_ moves the pointer out of the
// parameter; moving it any earlier would leave parts_.bridge null.
AudioExport::AudioExport(Parts parts, QObject* parent)
    : QObject(parent), parts_(parts), document_(parts.document), bridge_(std::move(parts.bridge)) {}

MORROWDALE_PUBLISHED_SETTER(AudioExport, setShowExportDialog, showExportDialog_,
                            showExportDialogChanged)

void AudioExport::setExportingFileName(std::optional<QString> value) {
    // Signals on each call, without comparing the old name with the new one.
    exportingFileName_ = std::move(value);
    emit exportingFileNameChanged();
}

QString AudioExport::exportRangeDescription(const ExportOptions& options) const {
    if (!options.range) return u"entire"_qs;
    const int64_t lo = options.range->lower();
    const int64_t hi = options.range->upper();
    // Without audio the rate falls back to 1, which keeps the division below defined. Frames 48000
    // to 96000 at 48000 Hz read "selection[48000..96000) (1.000s @ 48000Hz)".
    const int64_t rate = document_.audio() ? document_.audio()->sampleRate : 1;
    return QString::asprintf("selection[%lld..%lld) (%.3fs @ %lldHz)", static_cast<long long>(lo),
                             static_cast<long long>(hi),
                             static_cast<double>(hi - lo) / static_cast<double>(rate),
                             static_cast<long long>(rate));
}

QString AudioExport::defaultExportFileName(const QString& extension) const {
    const auto& source = document_.sourceURL();
    // Only the last suffix is cut: "my.song.wav" gives "my.song". The stamp counts whole seconds,
    // so two names made for one source within the same second are equal.
    const QString base = source ? QFileInfo(*source).completeBaseName() : QString();
    const QString stamp = QDateTime::currentDateTime().toString(u"yyyyMMdd-HHmmss"_qs);
    return (base.isEmpty() ? u"morrowdale-export"_qs : base) + u"-"_qs + stamp + u"."_qs +
           extension;
}

// Takes the gate, checks the range, starts the writer and suspends until it has finished. Each
// check that can refuse the export comes before the file name is published, so those early endings
// have nothing to take back.
QCoro::Task<Outcome<>> AudioExport::exportAudio(QString destination, ExportOptions options) {
    // Lives in the coroutine's frame, so the flow holds its token across the suspension and up to
    // whichever return ends it.
    const auto running = parts_.flows.token();
    Outcome<BusyGate::Hold> taken = OperationGate::take(
        document_.busyGate(),
        [this](const QString& text, bool success, double seconds) {
            parts_.notices.notify(Notice::toast(text, success, seconds));
        },
        AudioBusyState::exporting(0.0));
    if (!taken) co_return Outcome<>::endedAs(taken);
    // Shared with the progress relay, which drops values once the export has ended.
    const auto hold = std::make_shared<BusyGate::Hold>(std::move(taken).value());

    // Without a range both bounds stay 0, which the writer takes as the whole audio. A chosen
    // range that is empty must therefore be turned away below and not passed on.
    const int64_t lo = options.range ? options.range->lower() : 0;
    const int64_t hi = options.range ? options.range->upper() : 0;
    const int64_t sourceRate = document_.audio() ? document_.audio()->sampleRate : 0;
    const bool mp3 = options.format == ExportOptions::Format::mp3;
    // The engine would quietly clip a range past the audio, or write the whole audio for an
    // empty one: the user asked for frames that do not exist, so say so instead.
    const int64_t total = parts_.view.viewport().totalFrames;
    // The upper bound is exclusive and may equal the length: of 1000 frames, 0..1000 passes, while
    // 500..500 and 900..1001 are refused. Returning here drops the hold and so frees the gate.
    if (options.range && (lo < 0 || lo >= hi || hi > total)) {
        const QString text =
            u"the range %1..%2 lies outside the audio (%3 frames)"_qs.arg(lo).arg(hi).arg(total);
        parts_.notices.notify(Notice::error(u"export: "_qs, text));
        co_return Outcome<>::failed(u"export: "_qs + text);
    }
    AppLogger::ui.info(
        u"export "_qs + (mp3 ? u"MP3"_qs : u"WAV"_qs) + u" → "_qs +
        QFileInfo(destination).fileName() + u" ch="_qs + channelsText(options.channels) +
        u" sourceRate="_qs + QString::number(sourceRate) + u" targetRate="_qs +
        QString::number(options.sampleRate) + u" range="_qs + exportRangeDescription(options));
    setExportingFileName(QFileInfo(destination).fileName());
    // The documents folder is where exports go by default, but a fresh home has none yet.
    ensureDocumentsFolderFor(destination);
    // Rates a 32-bit count cannot hold are refused by the engine's own argument check (0 would
    // silently mean "keep the rate").
    uint32_t targetRate = 0;
    // 0 stays for a rate below 1 or equal to the source's, so neither asks for a conversion. From
    // 44100 Hz, a wish for 48000 passes as it is; 5000000000 is capped at 4294967295 rather than
    // wrapping round to a plausible rate.
    if (options.sampleRate >= 1 && options.sampleRate != sourceRate)
        targetRate = options.sampleRate > std::numeric_limits<uint32_t>::max()
                         ? std::numeric_limits<uint32_t>::max()
                         : static_cast<uint32_t>(options.sampleRate);

    // This object may be destroyed while the writer runs. The guard tells so afterwards, and the
    // local copy of the pointer keeps the bridge alive meanwhile.
    QPointer<AudioExport> self(this);
    std::shared_ptr<HostBridge> bridge = bridge_;
    // Weak, so that a progress callback the engine still keeps, or a queued value, cannot hold the
    // gate after the export has ended.
    const std::weak_ptr<BusyGate::Hold> progressHold = hold;
    auto progress = [progressHold](double p) {
        // Engine thread: hand the value to the GUI thread; a late value finds the hold gone.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [progressHold, p] {
                if (auto held = progressHold.lock()) held->updateExportProgress(p);
            },
            Qt::QueuedConnection);
    };
    // The tags are read before the suspension, so edits made to them while the file is being
    // written do not reach it.
    const auto engineTags = makeEngineTrackMetadata(document_.trackMetadata());
    // Both writers get the same range, rate, tags and relay; only the MP3 writer is also given the
    // goal's peak ceiling, read now and not when the writing ends.
    QFuture<Result<void>> writing =
        mp3 ? bridge->exportMP3(destination, options.channelModeCode(), options.bitRateModeCode(),
                                options.cbrKbps(), options.vbrQuality(), lo, hi, targetRate,
                                engineTags, progress, parts_.choices.goal().effectivePeakDbfs())
            : bridge->exportWAV(destination, options.wavBitDepthCode(), options.channelModeCode(),
                                lo, hi, targetRate, engineTags, progress);
    const Result<void> written = co_await writing;
    // No member may be touched once the object is gone. The empty text marks this ending, and no
    // notice is sent for it.
    if (!self) co_return Outcome<>::failed(QString());
    // Cleared before the result is looked at, so success and failure both take the name down.
    setExportingFileName(std::nullopt);
    if (!written) {
        AppLogger::app.error(u"export to "_qs + destination + u" failed: "_qs +
                             QString::fromStdString(written.error().message));
        // The log keeps the engine's raw message; the banner and the returned outcome share the
        // text worked out for the user.
        const QString text = exportFailureReason(destination, written.error().message);
        parts_.notices.notify(Notice::error(u"export: "_qs, text));
        Telemetry::recordError(Telemetry::errorValue(written.error()), u"export"_qs,
                               QVariantMap{{u"format"_qs, mp3 ? u"MP3"_qs : u"WAV"_qs}});
        co_return Outcome<>::failed(u"export: "_qs + text);
    }
    finishExport(destination, options);
    Telemetry::logEvent(Telemetry::Event::audioExported,
                        QVariantMap{{u"format"_qs, mp3 ? u"MP3"_qs : u"WAV"_qs},
                                    {u"channels"_qs, channelsText(options.channels)},
                                    {u"sample_rate"_qs, qint64(options.sampleRate)},
                                    {u"range"_qs, options.range ? u"selection"_qs : u"entire"_qs},
                                    {u"source_rate"_qs, qint64(sourceRate)}});
    // The hold is released with the coroutine's frame, so the gate is still taken while the
    // summary is shown.
    co_return Outcome<>::done();
}

void AudioExport::finishExport(const QString& destination, const ExportOptions& options) {
    const QFileInfo file(destination);
    // A file that cannot be found counts as 0 bytes; the summary is shown all the same.
    const int64_t bytes = file.exists() ? file.size() : 0;
    parts_.notices.notify(Notice::toast(
        ExportOptions::completionSummary(file.fileName(), QFileInfo(file.absolutePath()).fileName(),
                                         options, bytes),
        true, 8.0));
}

QCoro::Task<Outcome<>> AudioExport::exportWhenIdle(QString destination, ExportOptions options) {
    const auto running = parts_.flows.token();
    QPointer<AudioExport> self(this);
    // An open holds the gate while showing idle: wait for the gate, not for what it shows. Past
    // the limit the export goes ahead and says itself why it cannot run.
    BusyGate* gate = &document_.busyGate();
    // The wait reserves nothing: exportAudio takes the gate itself and is refused if another
    // operation holds it by then. That is also why the result of the wait is not looked at.
    auto idle = waitUntil(
        gate, &BusyGate::stateChanged, [gate] { return gate->admitsUserOperation(); },
        kIdleWaitLimit);
    co_await idle;
    if (!self) co_return Outcome<>::failed(QString());
    auto exporting = exportAudio(std::move(destination), std::move(options));
    Outcome<> exported = co_await exporting;
    co_return exported;
}

// Turns the step's parameters into options, picks a folder and a name, then goes through
// exportWhenIdle. The result carries either the file's path or a text that is not empty, so the
// caller can tell the two apart.
QCoro::Task<FinalizeExportOutcome>
AudioExport::exportAfterFinalize(QMap<QString, double> parameters, AgentGoal::Target target,
                                 std::optional<QString> folder) {
    const auto running = parts_.flows.token();
    QPointer<AudioExport> self(this);
    // 48000 stands in for the source's rate when no audio is open.
    const int64_t rate = document_.audio() ? document_.audio()->sampleRate : 48000;
    const ExportOptions options = ExportOptions::fromToolParameters(parameters, target, rate);
    QString into = folder.value_or(defaultExportFolder(document_.sourceURL()));
    // Applies to a folder the caller named as well. One that does not exist yet also counts as not
    // writable and is replaced.
    if (!QFileInfo(into).isWritable()) into = unstoredExportFolder(document_.sourceURL());
    const bool mp3 = options.format == ExportOptions::Format::mp3;
    // The name is fixed before the wait, so its stamp tells when the export was asked for, not
    // when the file was written.
    const QString file = into + u"/"_qs + defaultExportFileName(mp3 ? u"mp3"_qs : u"wav"_qs);
    AppLogger::ui.info(u"finalize step approved → export "_qs + (mp3 ? u"MP3"_qs : u"WAV"_qs) +
                       u" to "_qs + file);
    auto exporting = exportWhenIdle(file, options);
    const Outcome<> exported = co_await exporting;
    // Checked before the outcome, because a destroyed exporter ends with an empty text that would
    // otherwise get the general wording below.
    if (!self) co_return FinalizeExportOutcome{std::nullopt, u"The window closed."_qs};
    if (!exported.isDone())
        co_return FinalizeExportOutcome{
            std::nullopt, exported.text().isEmpty() ? u"no file was written."_qs : exported.text()};
    co_return FinalizeExportOutcome{file, QString()};
}

} // namespace morrowdale
