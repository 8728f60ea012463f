// Export of the current audio as WAV or MP3 with the track's tags: the command, the engine task
// with its progress relay, the closing of the busy state, and the export that waits for idle.
#include "core/app_environment.h"

#include "base/app_logger.h"
#include "core/agent_state_publisher.h"
#include "host/host_bridge.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <limits>

namespace morrowdale {

namespace {
constexpr std::chrono::milliseconds kIdlePoll{250};
constexpr double kIdleWaitLimitSeconds = 60.0;
} // namespace

QString AppEnvironment::exportRangeDescription(const ExportOptions& options) const {
    if (!options.range) return u"entire"_qs;
    const int64_t lo = options.range->lower();
    const int64_t hi = options.range->upper();
    const int64_t rate = audio_ ? audio_->sampleRate : 1;
    return QString::asprintf("selection[%lld..%lld) (%.3fs @ %lldHz)", static_cast<long long>(lo),
                             static_cast<long long>(hi),
                             static_cast<double>(hi - lo) / static_cast<double>(rate),
                             static_cast<long long>(rate));
}

QString AppEnvironment::defaultExportFileName(const QString& extension) const {
    const QString base = sourceURL_ ? QFileInfo(*sourceURL_).completeBaseName() : QString();
    const QString stamp = QDateTime::currentDateTime().toString(u"yyyyMMdd-HHmmss"_qs);
    return (base.isEmpty() ? u"morrowdale-export"_qs : base) + u"-"_qs + stamp + u"."_qs +
           extension;
}

void AppEnvironment::exportAudio(const QString& destination, const ExportOptions& options) {
    if (refuseWhileAudioBusy()) return;
    const int64_t lo = options.range ? options.range->lower() : 0;
    const int64_t hi = options.range ? options.range->upper() : 0;
    const int64_t sourceRate = audio_ ? audio_->sampleRate : 0;
    const bool mp3 = options.format == ExportOptions::Format::mp3;
    AppLogger::ui.info(
        u"export "_qs + (mp3 ? u"MP3"_qs : u"WAV"_qs) + u" → "_qs +
        QFileInfo(destination).fileName() + u" ch="_qs + channelsText(options.channels) +
        u" sourceRate="_qs + QString::number(sourceRate) + u" targetRate="_qs +
        QString::number(options.sampleRate) + u" range="_qs + exportRangeDescription(options));
    setAudioBusy(AudioBusyState::exporting(0.0));
    setExportingFileName(QFileInfo(destination).fileName());
    // Rates a 32-bit count cannot hold are refused by the engine's own argument check (0 would
    // silently mean "keep the rate").
    uint32_t targetRate = 0;
    if (options.sampleRate >= 1 && options.sampleRate != sourceRate)
        targetRate = options.sampleRate > std::numeric_limits<uint32_t>::max()
                         ? std::numeric_limits<uint32_t>::max()
                         : static_cast<uint32_t>(options.sampleRate);
    launch(exportTask(destination, options, lo, hi, targetRate, trackMetadata_));
}

QCoro::Task<> AppEnvironment::exportTask(QString destination, ExportOptions options, int64_t lo,
                                         int64_t hi, uint32_t targetRate, TrackMetadata tags) {
    QPointer<AppEnvironment> self(this);
    std::shared_ptr<HostBridge> bridge = hostBridge_;
    auto progress = [self](double p) {
        // Engine thread: hand the value to the GUI thread; a late value finds another state.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, p] {
                if (!self) return;
                AudioBusyState next = self->audioBusy();
                if (next.updateExportProgress(p)) self->setAudioBusy(std::move(next));
            },
            Qt::QueuedConnection);
    };
    const auto engineTags = makeEngineTrackMetadata(tags);
    QFuture<Result<void>> writing =
        options.format == ExportOptions::Format::mp3
            ? bridge->exportMP3(destination, options.channelModeCode(), options.bitRateModeCode(),
                                options.cbrKbps(), options.vbrQuality(), lo, hi, targetRate,
                                engineTags, progress)
            : bridge->exportWAV(destination, options.wavBitDepthCode(), options.channelModeCode(),
                                lo, hi, targetRate, engineTags, progress);
    const Result<void> done = co_await writing;
    if (self) {
        if (done)
            self->finishExport(destination, options);
        else
            self->failExport(done.error());
    }
    // The busy state returns to idle in a task of its own, after success and failure alike.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self] {
            if (self) self->setAudioBusy(AudioBusyState::idle());
            if (self) self->setExportingFileName(std::nullopt);
        },
        Qt::QueuedConnection);
}

void AppEnvironment::finishExport(const QString& destination, const ExportOptions& options) {
    const QFileInfo file(destination);
    const int64_t bytes = file.exists() ? file.size() : 0;
    showToast(ExportOptions::completionSummary(
                  file.fileName(), QFileInfo(file.absolutePath()).fileName(), options, bytes),
              true, 8.0);
}

void AppEnvironment::failExport(const QBError& error) {
    showError(u"export: "_qs, QString::fromStdString(error.message));
}

QCoro::Task<> AppEnvironment::exportWhenIdle(QString destination, ExportOptions options) {
    QPointer<AppEnvironment> self(this);
    double waited = 0.0;
    // The same condition the export's own busy check refuses on.
    while (self && (!self->audioBusy().isIdle() || self->pendingOpens_ > 0) &&
           waited < kIdleWaitLimitSeconds) {
        co_await QCoro::sleepFor(kIdlePoll);
        waited += 0.25;
    }
    if (self) self->exportAudio(destination, options);
}

} // namespace morrowdale
