#pragma once

#include "scan/clash/clash_drums_added.h"

#include <functional>
#include <vector>

// Another deck's drums laid over a track, read window by window. The kit fades in and out and
// the track's own hits mask some of its hits, so a window inside the stretch may miss the phase
// it adds; but the windows either side that show it show it on one place of the sixteenth,
// where that kit strikes. One window missing it between two such windows does not end the run.
// Pure functions; any thread.
namespace quillbarrow::scan {

// A window (8 s from `start`) whose added phase passed, in the order read: how far its phase
// stood above the music either side, and whether it lies where the phase of the passed window
// before it lay (within two bins of 64 on the sixteenth).
struct PassedAdded {
    double start = 0.0;
    double excess = 0.0;
    bool samePlace = false;
};

// The runs of passed windows, each window on the place of the one before it and starting at
// most two window steps after it (one window between them may miss the phase), in order.
std::vector<std::vector<AddedWindow>> addedGroupsOf(const std::vector<PassedAdded>& passed);

// How a group of passed windows is reported: as addedRunOf has it, and heard apart too where its
// phase comes and goes over the stretch it is reported over (`comesAndGoes`, given its start and
// end). A group of two windows or more too faint for addedRunOf is reported over all of it, heard
// apart, where its phase comes and goes: drums brought in and taken out, which the music a few
// seconds either side lacks (a part of the track's own sounds there too).
AddedRun addedGroupRunOf(const std::vector<AddedWindow>& group,
                         const std::function<bool(double, double)>& comesAndGoes);

} // namespace quillbarrow::scan
