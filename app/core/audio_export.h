#pragma once

#include "agent/agent_values.h"
#include "base/flow.h"
#include "base/outcome.h"
#include "base/track_metadata.h"
#include "export/export_options.h"

#include <QMap>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace morrowdale {

class AgentChoices;
class AudioDocument;
class HostBridge;
class NoticeSink;
class RunningFlows;
class ViewNavigation;

// Export of the current audio as WAV or MP3 with the track's tags. It owns and publishes the
// name of the file being written (`exportingFileName`) and the export's flow: the flow takes the
// busy gate before it starts the engine's writer and holds it, showing the writer's progress,
// until the file is written or the writer failed; the user sees the summary toast or the
// "export: …" banner, and the caller gets the same ending as an outcome. GUI thread only.
class AudioExport : public QObject {
    Q_OBJECT

  public:
    // What an export works with: the audio, the engine, the length the view shows, the
    // mastering target whose true-peak ceiling an MP3 keeps under, the notices and the flows.
    struct Parts {
        AudioDocument& document;
        std::shared_ptr<HostBridge> bridge;
        const ViewNavigation& view;
        const AgentChoices& choices;
        NoticeSink& notices;
        RunningFlows& flows;
    };

    explicit AudioExport(Parts parts, QObject* parent = nullptr);

    const std::optional<QString>& exportingFileName() const { return exportingFileName_; }
    // Whether the Export Audio sheet is shown.
    bool showExportDialog() const { return showExportDialog_; }
    // Sends showExportDialogChanged.
    void setShowExportDialog(bool value);

    // Refused (busy text) while another audio operation runs or the agent works; failed with the
    // banner's text ("export: " + the engine's message) when the writer fails.
    QCoro::Task<Outcome<>> exportAudio(QString destination, ExportOptions options);
    // Waits (at most 60 s) for the busy gate to admit it, then exports either way.
    QCoro::Task<Outcome<>> exportWhenIdle(QString destination, ExportOptions options);
    // The export an approved finalize step of the agent asks for: its parameters for `target`,
    // written once the current audio operation has ended to `folder` (the source's folder without
    // one; a folder of the application's own when that cannot be written); the written file or
    // the failure's text.
    QCoro::Task<FinalizeExportOutcome> exportAfterFinalize(QMap<QString, double> parameters,
                                                           AgentGoal::Target target,
                                                           std::optional<QString> folder);
    QString exportRangeDescription(const ExportOptions& options) const;
    // "<source name or morrowdale-export>-yyyyMMdd-HHmmss.<extension>".
    QString defaultExportFileName(const QString& extension) const;

  signals:
    void exportingFileNameChanged();
    void showExportDialogChanged();

  private:
    void setExportingFileName(std::optional<QString> value);
    void finishExport(const QString& destination, const ExportOptions& options);

    Parts parts_;
    AudioDocument& document_;
    std::shared_ptr<HostBridge> bridge_;
    std::optional<QString> exportingFileName_;
    bool showExportDialog_ = false;
};

} // namespace morrowdale
