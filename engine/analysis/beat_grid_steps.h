#pragma once

#include "model/audio_graph.h"

#include <array>
#include <cstdint>
#include <vector>

// The steps of the beat grid search: the comb means over the onset envelope, the search around
// the best comb, and the checks that move the beat by a sixteenth or half a beat. The envelope
// is read in hops (about 1 ms); periods and phases are counted in hops from its start.
namespace quillbarrow::beat_grid {

// Envelope smoothing and rise window, in hops.
inline constexpr int32_t kEnvelopeWindowHops = 10;
// Phase step of the fine search and of every search around a moved beat, in hops.
inline constexpr double kFinePhaseStepHops = 0.5;
// The envelope reacts this many hops after the onset it marks.
inline constexpr double kOnsetLagHops = 7.5;
// A beat moved by a sixteenth or half a beat has its phase searched again within this many hops.
inline constexpr double kSixteenthPhaseReachHops = 8.0;
// The snare band's energy is summed from kSnareWindowHops before each envelope hop to three
// times as many after.
inline constexpr int64_t kSnareWindowHops = 10;
// The body band's ringing is read from this many hops after each envelope hop on.
inline constexpr int64_t kBodyTailFromHops = 30;

// The best comb found so far: its mean (−1 before any), period and phase, in hops.
struct CombBest {
    double value = -1.0;
    double period = 0.0;
    double phase = 0.0;
};

// The comb means C(p, φ) of one period p for many ascending phases φ at once. The envelope is
// read in one forward sweep (beat k of every phase before beat k + 1), so even an hour-long
// envelope streams through the cache; each phase's sum is still taken in beat order, exactly as
// one comb alone. With whole-hop phases every sample of a beat shares one interpolation weight.
void combMeans(const std::vector<float>& e, double p, const std::vector<double>& phases,
               bool wholePhases, std::vector<double>& means);

// Offers the combs of one period at the given phases; a strictly larger mean replaces the best,
// so the earliest candidate keeps a tie.
void offerPeriod(const std::vector<float>& e, double p, const std::vector<double>& phases,
                 bool wholePhases, std::vector<double>& scratch, CombBest& best);

// Moves the beat of period p to `around`: its phase is searched again within
// ±kSixteenthPhaseReachHops of it (never before the envelope's start) in half hops, and the best
// comb there replaces `best` when it holds any energy.
void searchPhaseAround(const std::vector<float>& e, double p, double around, CombBest& best,
                       std::vector<double>& phases, std::vector<double>& scratch);

// The last search of a long stretch (more than 64 beats, at most 1024), where the coarse periods
// move the last beats by more than an onset is wide: the period once more around the best, the
// middle beat of the stretch held near its place, first in steps of two hops, then in half hops
// around the best of those.
void refineOverLongStretch(const std::vector<float>& e, CombBest& best, std::vector<double>& phases,
                           std::vector<double>& scratch);

// Kicks a sixteenth before the beat (as in half-time patterns: kicks on the fourth and twelfth
// sixteenths) can outweigh the kick and snare on the beat, and the best comb then sits a
// sixteenth early, with a rival comb a sixteenth later that scores nearly as well. Hats and
// snares mark the eighth notes and show in the high band, where kicks hardly do: when the
// high-band eighth-note comb of the rival holds far more than the best comb's own, the beat lies
// at the rival, and the phase is searched again around it.
void correctSixteenthPull(const std::vector<float>& e, const PlanarChannels& channels,
                          int64_t firstFrame, int32_t hop, CombBest& best,
                          std::vector<double>& phases, std::vector<double>& scratch);

// Off-beat hits (a kick on the "and", two-step and broken beats) can outweigh the beats in the
// full-band comb, which then sits half a beat off with the beats themselves a close rival. The
// backbeat (a snare or clap) falls on a beat in nearly every style: when the strongest hit the
// bar repeats in the snare band lies on the rival's beats rather than the best comb's, the beat
// lies at the rival, and the phase is searched again around it.
void correctHalfBeat(const std::vector<float>& e, const PlanarChannels& channels, double rate,
                     int64_t firstFrame, int32_t hop, CombBest& best, std::vector<float>& snare,
                     std::vector<double>& phases, std::vector<double>& scratch);

// The log-energy comb weighs a rise after a dip as much as a loud hit: where off-beat stabs or
// hats follow a short gap, or a pumping level swells between the kicks, it can settle half a
// beat off, with the louder hits on its rival. The spectral flux (how much the magnitudes grow,
// not by what ratio) tells them apart: when it is clearly larger half a beat after the best comb's
// beats than on them, the beat lies at the rival, and the phase is searched again around it.
void correctHalfBeatByFlux(const std::vector<float>& e, const PlanarChannels& channels,
                           uint32_t sampleRate, int64_t firstFrame, int32_t hop, CombBest& best,
                           std::vector<float>& snare, std::vector<double>& phases,
                           std::vector<double>& scratch);

// Where the full-band comb finds no close rival half a beat off, the backbeat in the snare band
// and the body band together can still move the beat there.
void correctHalfBeatByBackbeat(const std::vector<float>& e, const PlanarChannels& channels,
                               uint32_t sampleRate, int64_t firstFrame, int32_t hop, CombBest& best,
                               std::vector<float>& snare, std::vector<double>& phases,
                               std::vector<double>& scratch);

// A band's energy at each eighth of the bar of the best comb: even eighths are its beats, odd
// ones the points half a beat after them.
std::array<double, 8> barEighths(const std::vector<float>& band, const CombBest& best,
                                 std::vector<double>& scratch);

// The snare band's energy at each eighth of the bar of the best comb: even eighths are its
// beats, odd ones the points half a beat after them. `snare` keeps the band's energy for the
// next call (it depends on the stretch alone): filled on the first.
std::array<double, 8> snareBandEighths(const std::vector<float>& e, const PlanarChannels& channels,
                                       double rate, int64_t firstFrame, int32_t hop,
                                       const CombBest& best, std::vector<float>& snare,
                                       std::vector<double>& scratch);

// The body band's energy (claps and the noise of snares) ringing from kBodyTailFromHops to
// `toHops` after each hop of the full-band envelope.
std::vector<float> bodyBandTail(const PlanarChannels& channels, double rate, int64_t firstFrame,
                                int64_t hops, int32_t hop, int64_t toHops);

} // namespace quillbarrow::beat_grid
