#pragma once

#include "scan/beat_clash/kick_phases.h"
#include "scan/scan_types.h"

#include <cstdint>
#include <vector>

// Beat clashes: stretches in which two kick patterns sound at once out of phase. Windows of 8 s
// every 4 s from 20 s each fold their kicks on the beat (kick_phases.h); a window clashes when
// its main kick place and a second one are each held in kMinPhaseOccupancy of its beats and
// neither side of its run (16–32 s before and after, each deck alone there) plays that second
// place itself. Runs of 12 s or more are reported, a quarter of confidence per window.
namespace quillbarrow::scan {

// One window's reading.
struct ClashWindowReading {
    double start = 0.0;     // s
    KickPhases phases;      // its kicks folded on its beat
    bool twoPhases = false; // a second phase passes the gate
    bool clashing = false;  // ... and neither side of its run plays it
};

// The gates of the measure; the detector reads the declared values, a tuning bench others.
struct ClashGates {
    double minOccupancy = clashrules::kMinPhaseOccupancy;
    double sideOccupancy = clashrules::kSidePhaseOccupancy;
    bool sides = true; // judge runs against the music either side
    double floorDb = clashrules::kKickFloorDb;
    double minAttackDb = clashrules::kMinAttackDb;
    double steadyOccupancy = clashrules::kSteadySideOccupancy; // each side's own main place
};

// The kicks of a side of a run folded at its tempo: 16–32 s before the run's edge `runEdge`
// (`before`) or after it. Where the audio's edge cuts the side short, the side is the music
// between the run and the edge, up to as long; a side under kMinSideSeconds reads nothing.
KickPhases readClashSide(const std::vector<KickOnset>& kicks,
                         const std::vector<double>& windowTempos, double runEdge, bool before,
                         double duration, const ClashGates& gates = {});

// The windows of a mix of `duration` seconds read from its kicks: none when the mix is 48 s or
// shorter or the tempo list is empty.
std::vector<ClashWindowReading> readClashWindows(const std::vector<KickOnset>& kicks,
                                                 double duration,
                                                 const std::vector<double>& windowTempos,
                                                 const ClashGates& gates = {});

// The clashes the windows' runs make, appended to `findings`.
void reportClashRuns(const std::vector<ClashWindowReading>& windows, double duration,
                     const Options& options, Findings& findings);

// The beat clashes of the first channel, appended to `findings`.
void findBeatClashes(const PlanarChannels& channels, uint32_t rate,
                     const std::vector<double>& windowTempos, const Options& options,
                     Findings& findings);

// An open run of clashing windows: its start (−1 when none is open) and its length in windows.
struct ClashRun {
    double start = -1.0;
    int32_t length = 0;
};

// Ends the run at time x, reporting it when it lasted clashMinSeconds or more.
void closeClashRun(ClashRun& run, double x, const Options& options, Findings& findings);

} // namespace quillbarrow::scan
