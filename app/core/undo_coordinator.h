#pragma once

#include "base/flow.h"
#include "base/outcome.h"

#include <QObject>

namespace morrowdale {

class AgentRuntime;
class AudioChanges;
class AgentStatePublisher;
class Audition;
class BusyGate;
class NoticeSink;
class RunningFlows;
class ViewNavigation;
class WaveEdits;

// The one Undo the wave edits and the agent share: a wave edit while any is on the stack (they
// are newer than the agent's steps, which clear the stack), else the newest step of the agent's
// history, an effect applied by hand included. GUI thread only.
class UndoCoordinator : public QObject {
    Q_OBJECT

  public:
    struct Parts {
        WaveEdits& edits;
        AgentRuntime& runtime;
        AgentStatePublisher& publisher;
        ViewNavigation& view;
        Audition& audition;
        BusyGate& gate;
        NoticeSink& notices;
        RunningFlows& flows;
        // The edit road: awaits the agent's work, then the length, overview, player and the
        // features that follow the audio catch up with the engine.
        AudioChanges& changes;
    };

    explicit UndoCoordinator(Parts parts, QObject* parent = nullptr);

    // Undoes the newest change; refused with a toast when the agent's step cannot be undone or
    // the audio is busy.
    QCoro::Task<Outcome<>> undoEdit();
    // Whether undoEdit has anything to take back.
    bool canUndo() const;

  private:
    Parts parts_;
};

} // namespace morrowdale
