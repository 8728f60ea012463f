#pragma once

#include <QObject>

namespace morrowdale {
class ViewNavigation;
} // namespace morrowdale

namespace morrowdale::waveform {

// Whether work of the features above the bar locks edits: the agent applying or rolling back a
// step, a repair being spliced in, the mix check working out a cut proposal. The window
// implements it over those features and sends `locksChanged` when one of them changed. GUI
// thread only.
class TransportLocks : public QObject {
    Q_OBJECT

  public:
    using QObject::QObject;

    virtual bool agentChangingAudio() const = 0;
    virtual bool transitionApplying() const = 0;
    virtual bool proposingCut() const = 0;

  signals:
    void locksChanged();
};

// What the transport bar uses of the application besides the audio document, the track analysis
// and the player: the view state it shows and clears (whose signals it follows itself), and the
// locks.
struct TransportHost {
    ViewNavigation& view;
    TransportLocks& locks;
};

} // namespace morrowdale::waveform
