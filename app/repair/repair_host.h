#pragma once

#include "mixcheck/mix_check_host.h"

#include <QUuid>

#include <cstdint>
#include <optional>

namespace morrowdale {

class BusyGate;
class MixCheckSession;
class PlaybackEngine;

// What transition repair needs of the application around it: everything a fix needs (the audio,
// the view state, the auditions, the edit history, the flows), and besides that the players, the
// busy gate, the mix check whose flags a splice moves, the tempo the track analysis read, and the
// zoom that brings a repair into view. The application state implements it; the repair session
// never sees the application's own type. GUI thread only.
class RepairHost : public MixCheckHost {
  public:
    // The player of the mix, and the one that plays auditions.
    virtual PlaybackEngine& playback() const = 0;
    virtual PlaybackEngine& transitionPreviewPlayback() const = 0;
    virtual BusyGate& busyGate() const = 0;
    virtual MixCheckSession& mixCheck() const = 0;
    // The track analysis's tempo at `frame` (0 when it has none there).
    virtual double bpmAtFrame(int64_t frame) const = 0;
    // True while a new mix is being opened.
    virtual bool audioOpening() const = 0;
    // The engine released a checkpoint that an undo entry may still name.
    virtual void noteReleasedCheckpoint(int64_t checkpointID) = 0;
    virtual const std::optional<QUuid>& transitionPreviewItemID() const = 0;
    virtual int64_t transitionZoomToken() const = 0;
    virtual void setTransitionZoomToken(int64_t value) = 0;
};

} // namespace morrowdale
