#pragma once

#include "scan/beat_clash/beat_clash_rules.h"
#include "scan/beat_clash/kick_onsets.h"

#include <array>
#include <vector>

// A stretch's kicks folded on its beat: for each place in the beat, the share of the stretch's
// beats that hold a kick there. One deck kicking on every beat holds one place in nearly every
// beat; two decks out of phase hold two. A record's own off-beat kicks, toms or bass plucks fill
// other places in some beats, or (a rolling bass) in every beat all along the record.
namespace quillbarrow::scan {

struct KickPhases {
    bool read = false;            // enough kicks at a tempo to fold
    double beat = 0.0;            // the beat folded on (refined from the tempo), s
    int main = 0;                 // the place the most beats hold
    int offset = 0;               // the second place's bin less the main one's, circular, signed
    double mainOccupancy = 0.0;   // the share of beats holding the main place
    double secondOccupancy = 0.0; // ... and the second place, an eighth of a beat or more away
    // Each place's share of beats holding a kick within kPhaseSpreadBins of it.
    std::array<double, clashrules::kPhaseBins> occupancy{};
};

// The kicks within [from, to) seconds folded on a beat near 60 ÷ bpm; not read when bpm is not
// positive or fewer than `minKicks` kicks are given.
KickPhases foldKicks(const std::vector<KickOnset>& kicks, double bpm, double from, double to,
                     size_t minKicks = clashrules::kMinWindowKicks);

// The largest share of beats in which `side` holds a place `offset` bins from its main place,
// either way (within kPhaseSpreadBins); 0 when the side was not read.
double sideOccupancy(const KickPhases& side, int offset);

} // namespace quillbarrow::scan
