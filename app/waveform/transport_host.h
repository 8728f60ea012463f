#pragma once

#include "base/app_environment_values.h"
#include "base/beat_grid.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace morrowdale::waveform {

// What the transport bar needs of the application besides the audio document, the track
// analysis and the player: the view state it shows and clears, and whether edits are locked. The
// window implements it over the application's features and sends the signals when what they name
// changed. GUI thread only.
class TransportHost : public QObject {
    Q_OBJECT

  public:
    using QObject::QObject;

    virtual const WaveformViewport& viewport() const = 0;
    virtual const std::optional<WaveformSelection>& selection() const = 0;
    virtual void setSelection(std::optional<WaveformSelection> value) = 0;
    virtual int64_t editCursorFrame() const = 0;
    virtual void setEditCursorFrame(int64_t value) = 0;
    virtual const std::optional<BeatGrid>& beatGrid() const = 0;
    // The agent applies or rolls back a step: the audio is not the user's to change.
    virtual bool agentChangingAudio() const = 0;
    // A repair is being spliced in.
    virtual bool transitionApplying() const = 0;
    // The mix check is working out a cut proposal.
    virtual bool proposingCut() const = 0;

  signals:
    void beatGridChanged();
    void selectionChanged();
    void viewportChanged();
    // The agent's state or the mix check's proposing changed.
    void locksChanged();
};

} // namespace morrowdale::waveform
