#pragma once

#include "mixcheck/mix_check_host.h"

#include <functional>

namespace morrowdale {

class Audition;
class BusyGate;
class PlaybackEngine;
class TrackAnalysis;

// What transition repair works with around it: what a fix reaches too (the audio, the view
// state, the edit road, the notices and the flows), the audition that plays its joins, the mix's
// player, the busy gate, the tempo the track analysis read, and whether a new mix is being
// opened. The composition root fills it; the repair session never sees the application's own
// type, nor the mix check. GUI thread only.
struct RepairHost {
    MixCheckHost mix;
    Audition& audition;
    PlaybackEngine& playback;
    BusyGate& gate;
    TrackAnalysis& analysis;
    // True while a new mix is being opened.
    std::function<bool()> audioOpening;
};

} // namespace morrowdale
