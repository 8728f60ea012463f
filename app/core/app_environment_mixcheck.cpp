// The mix check's flag list: the scan of the whole mix and its progress, the display filters,
// the user's noise judgements, and the copy and export of the flags.
#include "core/app_environment.h"

#include "base/app_logger.h"
#include "host/host_bridge.h"
#include "mixcheck/mix_issue_report.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>

namespace morrowdale {

namespace {
// Progress steps smaller than this within one stage are not shown.
constexpr double kProgressStep = 0.005;
const QString kScanChanged = u"The mix changed during the scan. Scan again."_qs;
} // namespace

void AppEnvironment::installMixCheckSubscriptions() {
    // A proposal names frames of the audio it was made for; after any other change of the audio
    // those frames name another stretch, so it goes (an applied fix clears its own proposal).
    connect(this, &AppEnvironment::waveformRevisionChanged, this, [this] {
        if (proposedCut_ && proposedCut_->revision != waveformRevision_) clearProposedCut();
    });
}

QList<MixIssue> AppEnvironment::filteredMixIssues() const {
    return MixIssueReport::filter(mixIssues_, mixFilterLikelyOnly_, mixFilterNoise_,
                                  hiddenIssueKinds_, selectedIssueID_);
}

QList<MixIssue> AppEnvironment::nonNoiseIssues() const {
    QList<MixIssue> open;
    for (const MixIssue& issue : mixIssues_)
        if (!issue.noise) open.append(issue);
    return open;
}

QList<MixIssue> AppEnvironment::nonNoiseIssuesOfShownKinds() const {
    QList<MixIssue> shown;
    for (const MixIssue& issue : mixIssues_) {
        if (issue.noise) continue;
        if (hiddenIssueKinds_.contains(issue.kind) && issue.id != selectedIssueID_) continue;
        shown.append(issue);
    }
    return shown;
}

void AppEnvironment::toggleHiddenIssueKind(MixIssueKind kind) {
    QSet<MixIssueKind> kinds = hiddenIssueKinds_;
    if (!kinds.remove(kind)) kinds.insert(kind);
    setHiddenIssueKinds(std::move(kinds));
}

void AppEnvironment::scanMix() {
    if (!audio_ || mixScanning_ || audioBusy().isApplying()) return;
    setMixScanning(true);
    setMixScanError(std::nullopt);
    setMixScanProgress(0.0);
    setMixScanStage(QString());
    scanClock_.start();
    QSet<QString> noiseKeys;
    for (const MixIssue& issue : mixIssues_)
        if (issue.noise) noiseKeys.insert(issue.noiseKey());
    launch(scanTask(waveformRevision_, std::move(noiseKeys)));
}

QCoro::Task<> AppEnvironment::scanTask(int64_t revision, QSet<QString> noiseKeys) {
    QPointer<AppEnvironment> self(this);
    std::shared_ptr<HostBridge> bridge = hostBridge_;
    // Runs on the engine's scan threads: it only posts each value to the GUI thread.
    auto progress = [self](double fraction, const QString& stage) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, fraction, stage] {
                if (self) self->takeScanProgress(fraction, stage);
            },
            Qt::QueuedConnection);
    };
    auto scanning = bridge->scanMixProblems(progress);
    auto result = co_await scanning;
    if (!self) co_return;
    if (!result) {
        setMixScanError(QString::fromStdString(result.error().message));
        setMixScanning(false);
        co_return;
    }
    QList<MixIssue> issues = std::move(result).value();
    AppLogger::app.info(u"mix scan: %1 flags in %2 s"_qs.arg(issues.size())
                            .arg(secondsSince(scanClock_), 0, 'f', 1));
    if (waveformRevision_ == revision) {
        for (MixIssue& issue : issues) issue.noise = noiseKeys.contains(issue.noiseKey());
        setMixIssues(std::move(issues));
        setMixScanRevision(revision);
        setSelectedIssueID(std::nullopt);
    } else {
        setMixScanError(kScanChanged);
    }
    setMixScanning(false);
}

void AppEnvironment::takeScanProgress(double fraction, const QString& stage) {
    if (!mixScanning_) return;
    if (stage == mixScanStage_ && fraction - mixScanProgress_ < kProgressStep) return;
    setMixScanProgress(fraction);
    setMixScanStage(stage);
}

void AppEnvironment::setIssueNoise(const QUuid& issueID, bool noise) {
    const auto index = std::find_if(mixIssues_.cbegin(), mixIssues_.cend(),
                                    [&](const MixIssue& issue) { return issue.id == issueID; }) -
                       mixIssues_.cbegin();
    if (index == mixIssues_.size()) return;
    QList<MixIssue> issues = mixIssues_;
    issues[index].noise = noise;
    setMixIssues(std::move(issues));
    if (!noise) return;
    if (selectedIssueID_ == issueID) setSelectedIssueID(std::nullopt);
    if (proposedCut_ && proposedCut_->issueID == issueID) clearProposedCut();
}

std::optional<QString> AppEnvironment::sourceFileName() const {
    if (!sourceURL_) return std::nullopt;
    return QFileInfo(*sourceURL_).fileName();
}

std::optional<double> AppEnvironment::sourceDurationSeconds() const {
    if (!audio_ || audio_->sampleRate <= 0) return std::nullopt;
    return static_cast<double>(viewport_.totalFrames) / static_cast<double>(audio_->sampleRate);
}

QString AppEnvironment::suggestedFlagsFileName() const {
    const QString base = sourceURL_ ? QFileInfo(*sourceURL_).completeBaseName() : u"morrowdale"_qs;
    return base + u" mix check.txt"_qs;
}

void AppEnvironment::copyFlagsToPasteboard(bool onScreenOnly) {
    const QList<MixIssue> issues = onScreenOnly ? filteredMixIssues() : mixIssues_;
    emit pasteboardTextRequested(
        MixIssueReport::plainText(issues, sourceFileName(), sourceDurationSeconds()));
    if (onScreenOnly && issues.size() != mixIssues_.size())
        showToast(
            u"Copied the %1 flags on screen (of %2)."_qs.arg(issues.size()).arg(mixIssues_.size()),
            false, 2.0);
    else
        showToast(u"Copied %1 flags with timestamps."_qs.arg(issues.size()), false, 2.0);
}

bool AppEnvironment::exportFlags(const QString& destination, bool visibleOnly) {
    const bool json = QFileInfo(destination).suffix().toLower() == u"json"_qs;
    QByteArray bytes;
    qsizetype written = 0;
    if (json) {
        MixIssueReport::Document document{sourceFileName(), sourceDurationSeconds(),
                                          QDateTime::currentDateTimeUtc(), mixIssues_};
        bytes = document.encoded();
        written = mixIssues_.size();
    } else {
        const QList<MixIssue> issues = visibleOnly ? filteredMixIssues() : mixIssues_;
        bytes =
            MixIssueReport::plainText(issues, sourceFileName(), sourceDurationSeconds()).toUtf8();
        written = issues.size();
    }
    // The whole file appears at once or not at all: an earlier file stays on failure.
    QSaveFile file(destination);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        setMixScanError(u"Export failed: "_qs + file.errorString());
        return false;
    }
    const QString name = QFileInfo(destination).fileName();
    if (json)
        showToast(u"Exported all %1 flags (noise tagged) to %2."_qs.arg(written).arg(name), false,
                  3.0);
    else
        showToast(u"Exported %1 flags to %2."_qs.arg(written).arg(name), false, 3.0);
    return true;
}

} // namespace morrowdale
