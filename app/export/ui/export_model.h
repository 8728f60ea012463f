#pragma once

#include "base/app_environment_values.h"
#include "export/export_options.h"

#include <QMetaObject>
#include <QString>

#include <functional>
#include <optional>

class QObject;

namespace morrowdale {

class AgentChoices;
class AudioDocument;

// What the Export Audio sheet reads and drives: the loaded audio, the goal whose target keys the
// stored settings, and the few things only the application has (the suggested file name, the
// waveform's selection, the export itself, closing the sheet). The window fills it; the sheet
// never sees the application's own type.
struct ExportModel {
    AudioDocument& document;
    AgentChoices& choices;
    // "<source name or morrowdale-export>-yyyyMMdd-HHmmss.<extension>".
    std::function<QString(const QString& extension)> defaultFileName;
    std::function<std::optional<WaveformSelection>()> selection;
    // Calls `changed` (for as long as `context` lives) each time the waveform's selection changes.
    std::function<QMetaObject::Connection(QObject* context, std::function<void()> changed)>
        onSelectionChanged;
    // Starts the export; the export shows its own ending.
    std::function<void(const QString& destination, const ExportOptions& options)> exportAudio;
    // Takes the sheet down.
    std::function<void()> close;
};

} // namespace morrowdale
