#pragma once

#include "scan/clash/clash_phases.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// What the hits of two beat phases sound like. Two decks out of phase put kicks and snares (a
// body of energy below 2200 Hz) in both phases; a track alone puts the short hats it plays
// between its kicks (energy above 2200 Hz) in its off-beat phase, and a filter sweep or a bass
// swap that weakens its kicks can leave those hats looking like a second deck's beat by their
// timing alone. Pure functions; any thread.
namespace quillbarrow::scan {

// How much each band's log energy rose at a hit (natural log, the mean over the rise hops
// against the mean over the rise hops before, as the onset envelope measures its rise): below
// 180 Hz, from 180 to 2200 Hz and above 2200 Hz.
struct BandRise {
    double low = 0.0;
    double mid = 0.0;
    double high = 0.0;
};

// The rise of the log mean energy per sample over each `riseHops` hops against the `riseHops`
// hops before them, as the clash onset envelope measures it, from the per-hop energy sums `sums`
// of hops `hopSamples` samples long: one value per hop, 0 for the first `riseHops`.
std::vector<float> logEnergyRises(const std::vector<double>& sums, size_t riseHops,
                                  size_t hopSamples);

// The same rises one hop at a time, holding only the last `riseHops` sums and log means: a
// whole mix's per-hop sums (as doubles, twice the rises' own size) need not be held to read them.
class LogEnergyRiser {
  public:
    LogEnergyRiser(size_t riseHops, size_t hopSamples);
    // The rise at the next hop, whose energy sum is `sum`.
    float next(double sum);

  private:
    size_t w_;
    size_t hopSamples_;
    size_t k_ = 0;
    double running_ = 0.0;
    std::vector<double> sums_; // the last w sums, round
    std::vector<double> logs_; // the last w log means, round
};

// The per-hop band rises of the envelope values [first, end) of `mono` (hops of `hop` samples
// from the start of the audio, rises over `riseHops` hops). Empty when the stretch is.
class BandRises {
  public:
    BandRises(std::span<const float> mono, uint32_t rate, int32_t hop, int32_t riseHops,
              size_t first, size_t end);
    // The rises at envelope value `position` (clamped to the stretch; 0 when it is empty).
    BandRise at(double position) const;
    size_t first() const { return first_; }
    size_t size() const { return low_.size(); }
    enum class Band { Low, Mid, High };
    // A band's onsets, one per value: its rises, a fall read as none (as the clash envelope reads
    // onsets).
    std::vector<float> onsets(Band band) const;

  private:
    size_t first_ = 0;
    std::vector<float> low_, mid_, high_;
};

// The band rises of `mono` over what a grid read across the stretch [start, end) (seconds,
// envelope values `u` apart) takes in: from 20 s before it to 20 s after it (readGridAcross's
// sides and the 4 s between them and the stretch). None where that begins before the audio or
// reads nothing.
std::optional<BandRises> bandRisesAcross(std::span<const float> mono, uint32_t rate, int32_t hop,
                                         int32_t riseHops, double u, double start, double end);

// The typical hit of the phase around bin `centre` (that bin and its neighbours): the median of
// each band's rise over the beats whose highest peak there reaches half the phase's median
// per-beat peak. All 0 when no beat holds a peak.
BandRise phaseHit(const BandRises& rises, const std::vector<OnsetPeak>& peaks, double first,
                  double end, double beat, int bins, int centre);

// The share of the hits phaseHit reads in the phase around bin `centre` that are hats: that
// rise above 2200 Hz by more than 1 (natural log) beyond their body, the rises below 2200 Hz
// each clamped at 0 and summed. 0 when no beat holds a peak.
double hatShare(const BandRises& rises, const std::vector<OnsetPeak>& peaks, double first,
                double end, double beat, int bins, int centre);

// Whether the two-phase window [first, end) of `mono` (envelope values, `peaks` its onset
// peaks, `mainBin` its fullest phase and `secondBins` the phases recurringSecondPhases found)
// sounds like two decks. Not when at least 40 % of the main phase's hits are hats (hatShare): a
// track whose hats outweigh its kicks. Otherwise, when some second phase's hits rise in the
// 180–2200 Hz band by at least half as much as the main phase's and below 180 Hz by at least
// 0.3 of it, or when the rises below 2200 Hz on their own sound in two recurring phases (on spans
// of `spanBeats`, as twoRecurringPhases counts them). Hats
// between a track's kicks rise mostly above 2200 Hz and pass neither.
bool hitsOfTwoDecks(std::span<const float> mono, uint32_t rate, int32_t hop,
                    const std::vector<OnsetPeak>& peaks, size_t first, size_t end, double beat,
                    int bins, int mainBin, const std::vector<int>& secondBins, int minBinDistance,
                    int spanBeats = 1);

} // namespace quillbarrow::scan
