#pragma once

#include "base/flow.h"
#include "base/outcome.h"
#include "base/track_metadata.h"
#include "export/export_options.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace morrowdale {

class AppEnvironment;

// Export of the current audio as WAV or MP3 with the track's tags. It owns the name of the file
// being written (published by the application state as `exportingFileName`) and the export's
// flow: the flow takes the busy gate before it starts the engine's writer and holds it, showing
// the writer's progress, until the file is written or the writer failed; the user sees the
// summary toast or the "export: …" banner, and the caller gets the same ending as an outcome.
class AudioExport {
  public:
    explicit AudioExport(AppEnvironment& env) : env_(env) {}
    AudioExport(const AudioExport&) = delete;
    AudioExport& operator=(const AudioExport&) = delete;

    const std::optional<QString>& exportingFileName() const { return exportingFileName_; }

    // Refused (busy text) while another audio operation runs or the agent works; failed with the
    // banner's text ("export: " + the engine's message) when the writer fails.
    QCoro::Task<Outcome<>> exportAudio(QString destination, ExportOptions options);
    // Waits (at most 60 s) for the busy gate to admit it, then exports either way.
    QCoro::Task<Outcome<>> exportWhenIdle(QString destination, ExportOptions options);
    QString exportRangeDescription(const ExportOptions& options) const;
    // "<source name or morrowdale-export>-yyyyMMdd-HHmmss.<extension>".
    QString defaultExportFileName(const QString& extension) const;

  private:
    void setExportingFileName(std::optional<QString> value);
    void finishExport(const QString& destination, const ExportOptions& options);

    AppEnvironment& env_;
    std::optional<QString> exportingFileName_;
};

} // namespace morrowdale
