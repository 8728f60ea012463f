#pragma once

#include "scan/beat_clash/beat_clash_rules.h"
#include "scan/beat_clash/kick_onsets.h"

#include <array>
#include <vector>

// A stretch's kicks folded on its beat into a phase profile: where in the beat the kicks land,
// weighted by how sharp they are. One deck's kicks hold one main phase (and the record's own
// off-beat kicks, rolling bass or two-step a second); two decks out of phase add a second one.
namespace quillbarrow::scan {

struct KickPhases {
    bool read = false;  // enough kicks at a tempo to fold
    double beat = 0.0;  // the beat folded on (refined from the tempo), s
    int main = 0;       // the heaviest phase's bin
    int offset = 0;     // the second phase's bin less the main one's, circular, signed
    double share = 0.0; // the second phase's weight over the main one's
    // Each bin's weight (its own and its kPhaseSpreadBins neighbours' either side), over the
    // main phase's.
    std::array<double, clashrules::kPhaseBins> profile{};
};

// The kicks folded on a beat near 60 ÷ bpm; not read when bpm is not positive or fewer than
// `minKicks` kicks are given.
KickPhases foldKicks(const std::vector<KickOnset>& kicks, double bpm,
                     size_t minKicks = clashrules::kMinWindowKicks);

// Whether `side` plays a phase `offset` bins from its main phase, either way, at `share` of its
// main phase's weight or more.
bool holdsPhase(const KickPhases& side, int offset, double share);

} // namespace quillbarrow::scan
