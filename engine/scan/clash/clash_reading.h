#pragma once

#include "scan/clash/clash_traded_phases.h"
#include "scan/clash/clash_transition.h"
#include "scan/scan_types.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// The part of the beat-clash reading that needs the audio alone: it runs beside the timing jumps,
// and the timing stage finishes it once their passing phases are known.
namespace quillbarrow::scan {

// Shared with the timing detectors, which read the same onset envelope and finish this reading:
// the envelope's hop (about a millisecond), the least audio and envelope a beat is read from,
// where the clash windows start and how long a mix the windows are read on, and the bins of a
// beat's phase.
inline int32_t envelopeHop(uint32_t rate) {
    return static_cast<int32_t>(std::max<uint32_t>(1, rate / 1000));
}
inline constexpr double kMinAudioSeconds = 20.0;
inline constexpr size_t kMinEnvelopeValues = 4000;
inline constexpr double kClashMinAudioSeconds = 48.0;
inline constexpr double kClashFirstWindow = 20.0;
inline constexpr int kPhaseBins = 16;
// A deck left 0.3 % fast or slow drifts a third of a beat a minute at 120 BPM, which a DJ hears;
// the tempos read either side of a transition made on the beat agree within 0.06 %. From the
// tempo-change threshold on, a step is a change of its own.
inline constexpr double kMinDriftStepPercent = 0.3;

// What the clashes read from the audio alone give, before the timing jumps' passing phases are
// known: the windows' runs and the clashes read across the grid (`clashes`, in the order they
// were found) and the added drums' trains (`added`), with what the rest of the reading needs.
struct ClashReading {
    bool read = false; // false: too little onset envelope, no clash at all
    std::vector<float> env;
    double u = 0.0;
    std::vector<double> windowTempos;
    double reach = 0.0;
    double readEnd = 0.0;
    Findings clashes;
    Findings added;
    std::vector<std::pair<double, double>> addedHeardApart; // the added drums that stand clear
    std::vector<MovedGridRun> drifting;                     // stretches across which a deck drifts
    std::vector<std::pair<double, double>> driftsHeard; // drifting clashes the drift reading found
    std::vector<std::pair<double, double>> shortRuns;   // runs reported for the grid moved alone
    std::vector<std::pair<double, double>> briefRuns;   // window runs of a clash's least length
    double maxStepPercent = 0.0; // a step this large and more is a tempo change of its own
    // Runs of clash windows whose every second phase the music either side of it plays too.
    std::vector<std::pair<double, double>> ownPhaseRuns;
    // The fullest phase of each window that read two recurring phases, in time order.
    std::vector<WindowPhase> windowPhases;
};

// Reads the 8-s clash windows of the mix (on up to `workers` threads), their runs, the short runs
// across a moved grid, the drifting decks and the added drums' trains.
ClashReading readBeatClashes(const PlanarChannels& channels, uint32_t rate,
                             const std::vector<double>& readTempos, const Options& options,
                             size_t workers);

} // namespace quillbarrow::scan
