#pragma once

#include "base/outcome.h"

#include <QMetaObject>
#include <QString>

#include <cstdint>
#include <functional>

class QObject;

namespace morrowdale {
class AgentStatePublisher;
class AudioDocument;
class Audition;
class RepairSession;
} // namespace morrowdale

namespace morrowdale::repairui {

// What the repair views show and drive: the session and its items, the loaded audio, the
// audition of a join, the agent's state, and the few things only the application has (the
// mix's length as the waveform shows it, the selection a hint may come from, the studio sheet,
// the way a chosen file becomes a repair). The window fills it; the views never see the
// application's own type.
struct RepairModel {
    RepairSession& repair;
    AudioDocument& document;
    Audition& audition;
    AgentStatePublisher& publisher;
    // The mix's length in frames.
    std::function<int64_t()> mixFrames;
    // Calls `changed` (for as long as `context` lives) each time the waveform's selection changes.
    std::function<QMetaObject::Connection(QObject* context, std::function<void()> changed)>
        onSelectionChanged;
    std::function<void()> showStudio;
    std::function<Outcome<>(const QString& path)> addRecordingFromFile;
};

} // namespace morrowdale::repairui
