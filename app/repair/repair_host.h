#pragma once

#include <cstdint>
#include <functional>

namespace morrowdale {

class Audition;
class BusyGate;
class MixCheckHost;
class MixCheckSession;
class PlaybackEngine;
class TrackAnalysis;

// What transition repair works with around it: what a fix reaches (the audio, the view state,
// the edit history and the flows, through `MixCheckHost`), the mix check whose flags a splice
// moves, the audition that plays its joins, the mix's player, the busy gate, the tempo the track
// analysis read, and two answers only the application has. The composition root fills it; the
// repair session never sees the application's own type. GUI thread only.
struct RepairHost {
    MixCheckHost& mix;
    MixCheckSession& mixCheck;
    Audition& audition;
    PlaybackEngine& playback;
    BusyGate& gate;
    TrackAnalysis& analysis;
    // True while a new mix is being opened.
    std::function<bool()> audioOpening;
    // The engine released a checkpoint that an undo entry may still name.
    std::function<void(int64_t checkpointID)> noteReleasedCheckpoint;
};

} // namespace morrowdale
