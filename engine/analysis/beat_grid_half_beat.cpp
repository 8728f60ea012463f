#include "analysis/beat_flux.h"
#include "analysis/beat_grid_steps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

namespace quillbarrow::beat_grid {

namespace {

// The half-beat check: a comb half a beat off is a rival when its mean reaches this share of the
// best comb's. The rival wins when the loudest hit of the bar in the snare band lies on one of
// its beats, more than this many times the loudest on the best comb's beats, and stands out of
// the rival's other beats by this share of itself (a backbeat, not a hat on every beat).
constexpr double kHalfBeatRivalShare = 0.6;
constexpr double kHalfBeatBackbeatFactor = 1.5;
constexpr double kBackbeatAccent = 0.5;
// The flux check: over a stretch of at least this many seconds (a track, not the few seconds
// around a join nor the mix check's windows, whose grids must not part from their neighbours'),
// the beat moves half a beat when the spectral flux half a beat after the comb's beats exceeds
// the flux on them by this factor. (A two-step's kick on the "and" under hats on every eighth
// brings the two within a few percent of each other.)
constexpr double kMinFluxStretchSeconds = 40.0;
constexpr double kOffBeatFluxFactor = 1.05;
// The backbeat check, over a stretch as long: where off-beat kicks under hats on every sixteenth
// (a trap groove) leave the full-band comb no close rival half a beat off, the backbeat still
// says where the beat is. Each band is read at the eighths of the bar, and its ratio is the
// loudest of the rival's beats over the loudest of the comb's. The beat moves half a beat when
// both bands lean to the rival and their ratios multiplied exceed kBackbeatBandsFactor, or when
// the body band alone leans by kBackbeatBodyFactor with the snare band's ratio above
// kBackbeatSnareShare (a clap whose noise lies mostly below the snare band). The body band is
// summed from kBodyTailFromHops to kBodyTailToHops after each hop, and never into the next
// sixteenth: a clap or a snare still rings there, a hat or a kick's click has died away. Neither
// band alone tells them apart: hats are loud in the snare band, and a driven kick off the beat
// rings in the body band (a swung hip-hop kick on the "and").
constexpr double kBackbeatBandsFactor = 1.35;
constexpr double kBackbeatSnareShare = 0.7;
constexpr double kBackbeatBodyFactor = 1.5;
constexpr int64_t kBodyTailToHops = 120;

// The loudest of the even eighths (the comb's beats) and of the odd ones (the rival's).
std::pair<double, double> loudestOnAndOff(const std::array<double, 8>& eighths) {
    double on = 0.0, off = 0.0;
    for (int k = 0; k < 8; k += 2) on = std::max(on, eighths[k]);
    for (int k = 1; k < 8; k += 2) off = std::max(off, eighths[k]);
    return {on, off};
}

// Moves the beat to the best comb's rival half a beat off: the phase is searched again around it,
// a period later where the search would reach before the envelope.
void moveToRival(const std::vector<float>& e, CombBest& best, std::vector<double>& phases,
                 std::vector<double>& scratch) {
    const double p = best.period;
    double rival = std::fmod(best.phase + p / 2.0, p);
    if (rival < kSixteenthPhaseReachHops) rival += p;
    searchPhaseAround(e, p, rival, best, phases, scratch);
}

} // namespace

void correctHalfBeat(const std::vector<float>& e, const PlanarChannels& channels, double rate,
                     int64_t firstFrame, int32_t hop, CombBest& best, std::vector<float>& snare,
                     std::vector<double>& phases, std::vector<double>& scratch) {
    const double p = best.period;
    auto comb = [&](const std::vector<float>& env, double period, double phase) {
        combMeans(env, period, {std::fmod(phase, period)}, false, scratch);
        return scratch.front();
    };
    const double rival = std::fmod(best.phase + p / 2.0, p);
    if (comb(e, p, rival) < kHalfBeatRivalShare * best.value) return;
    const std::array<double, 8> eighths =
        snareBandEighths(e, channels, rate, firstFrame, hop, best, snare, scratch);
    double onBeats = 0.0, offBeats = 0.0, offSum = 0.0;
    for (int k = 0; k < 8; k += 2) onBeats = std::max(onBeats, eighths[k]);
    for (int k = 1; k < 8; k += 2) offBeats = std::max(offBeats, eighths[k]), offSum += eighths[k];
    const double offRest = (offSum - offBeats) / 3.0; // the mean of the rival's other beats
    if (!(offBeats > kHalfBeatBackbeatFactor * onBeats) ||
        !(offBeats - offRest > kBackbeatAccent * offBeats))
        return;
    searchPhaseAround(e, p, rival, best, phases, scratch);
}

void correctHalfBeatByFlux(const std::vector<float>& e, const PlanarChannels& channels,
                           uint32_t sampleRate, int64_t firstFrame, int32_t hop, CombBest& best,
                           std::vector<float>& snare, std::vector<double>& phases,
                           std::vector<double>& scratch) {
    const double hops = static_cast<double>(e.size());
    if (!(hops * hop >= kMinFluxStretchSeconds * sampleRate)) return;
    const double p = best.period;
    const HalfBeatFlux flux = halfBeatFlux(
        channels, sampleRate, firstFrame, firstFrame + static_cast<int64_t>(e.size()) * hop,
        static_cast<double>(firstFrame) + (best.phase - kOnsetLagHops) * hop, p * hop);
    if (!(flux.offBeats > kOffBeatFluxFactor * flux.onBeats)) return;
    // A backbeat on the comb's beats (the bar's loudest hit in the snare band) keeps them: a
    // two-step's kick on the "and" under hats on every eighth weighs as much as the snares.
    const auto [onBeats, offBeats] = loudestOnAndOff(
        snareBandEighths(e, channels, sampleRate, firstFrame, hop, best, snare, scratch));
    if (onBeats > offBeats) return;
    moveToRival(e, best, phases, scratch);
}

void correctHalfBeatByBackbeat(const std::vector<float>& e, const PlanarChannels& channels,
                               uint32_t sampleRate, int64_t firstFrame, int32_t hop, CombBest& best,
                               std::vector<float>& snare, std::vector<double>& phases,
                               std::vector<double>& scratch) {
    const auto hops = static_cast<int64_t>(e.size());
    if (!(static_cast<double>(hops) * hop >= kMinFluxStretchSeconds * sampleRate)) return;
    const double p = best.period;
    combMeans(e, p, {std::fmod(best.phase + p / 2.0, p)}, false, scratch);
    const double rivalValue = scratch.front();
    if (rivalValue >= kHalfBeatRivalShare * best.value) return; // the check above decides
    // The ringing is read up to the next sixteenth's onset, not into it.
    const auto tailTo =
        std::min<int64_t>(kBodyTailToHops, static_cast<int64_t>(p / 4.0 - kSnareWindowHops));
    if (tailTo <= kBodyTailFromHops) return;
    const auto [snareOn, snareOff] = loudestOnAndOff(
        snareBandEighths(e, channels, sampleRate, firstFrame, hop, best, snare, scratch));
    const auto [bodyOn, bodyOff] = loudestOnAndOff(barEighths(
        bodyBandTail(channels, sampleRate, firstFrame, hops, hop, tailTo), best, scratch));
    const bool bothBands = snareOff > snareOn && bodyOff > bodyOn &&
                           snareOff * bodyOff > kBackbeatBandsFactor * snareOn * bodyOn;
    const bool ringing =
        bodyOff > kBackbeatBodyFactor * bodyOn && snareOff > kBackbeatSnareShare * snareOn;
    if (!bothBands && !ringing) return;
    moveToRival(e, best, phases, scratch);
}

} // namespace quillbarrow::beat_grid
