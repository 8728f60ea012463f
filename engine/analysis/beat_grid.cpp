#include "analysis/beat_grid.h"

#include "analysis/band_energy_pass.h"
#include "analysis/band_features.h"
#include "analysis/beat_flux.h"
#include "analysis/beat_grid_downbeat.h"
#include "analysis/envelopes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

namespace quillbarrow {

namespace {

// Stretch bounds beyond this many seconds (three years) are no time in any audio.
constexpr double kLongestSeconds = 1e8;
// Shortest stretch the search accepts, in seconds.
constexpr double kMinStretchSeconds = 4.0;
// Envelope hop: rate ÷ kHopsPerSecond frames (integer division), about 1 ms.
constexpr uint32_t kHopsPerSecond = 1000;
// Envelope smoothing and rise window, in hops.
constexpr int32_t kEnvelopeWindowHops = 10;
// Fewest envelope values (2 s of hops) and smallest envelope mean worth searching.
constexpr int64_t kMinEnvelopeHops = 2000;
constexpr double kFlatEnvelopeMean = 1e-9;
// Coarse search: each period is this factor longer than the one before; phases every 4 hops.
constexpr double kCoarsePeriodFactor = 1.0005;
constexpr double kCoarsePhaseStepHops = 4.0;
// Fine search: ±0.05 % of the period in 0.005 % steps, ±4 hops of phase in half hops, twice.
constexpr double kFinePeriodSpan = 0.0005;
constexpr double kFinePeriodStep = 0.00005;
constexpr int kFinePeriodSteps = 20;
constexpr double kFinePhaseSpanHops = 4.0;
constexpr double kFinePhaseStepHops = 0.5;
constexpr int kFinePasses = 2;
// Over a long stretch the coarse periods (0.05 % apart) move the last beats by more than an
// onset is wide, so the search may settle on a period a little off whose comb fits the middle
// and straddles the ends. Stretches of more beats than this get a last search over ±0.1 % of
// the period in steps that move the outermost beat by half a hop, the beat in the middle of the
// stretch searched within ±3 hops of where the period found so far puts it, widened by how far
// a period off by the span would have moved it (first in two-hop steps, then in half hops).
constexpr double kLongStretchBeats = 64.0;
constexpr double kLongStretchMaxBeats = 1024.0; // longer stretches: the search would take long
constexpr double kLongCoarseHops = 2.0;         // first pass: beat moves and phases of 2 hops
constexpr double kLongPeriodSpan = 0.001;
constexpr double kLongPhaseSpanHops = 3.0;
// The envelope reacts this many hops after the onset it marks.
constexpr double kOnsetLagHops = 7.5;
// A grid is trusted when its comb mean lies this many times above the envelope mean …
constexpr double kValidStrength = 1.5;
// … and when onsets carry its beats: at least this share of them hold an envelope value of a
// quarter of the comb mean and at least a rise of 0.5 in log energy (4.3 dB within the 10-hop
// window). A steady level or a held chord rises once, and that one rise alone would otherwise
// make a comb stand far above an envelope that only ripples after it.
constexpr double kMinOnsetBeatShare = 0.25;
constexpr double kOnsetBeatLevel = 0.25;
constexpr double kMinOnsetRise = 0.5;
// The sixteenth-pull check: a comb a sixteenth off is a rival when its mean reaches this share
// of the best comb's; the rival wins when its high-band eighth-note comb holds this many times
// the best comb's own; its phase is then searched within this many hops.
constexpr double kSixteenthRivalShare = 0.6;
constexpr double kSixteenthEighthFactor = 2.0;
constexpr double kSixteenthPhaseReachHops = 8.0;
// The half-beat check: a comb half a beat off is a rival when its mean reaches this share of the
// best comb's. The rival wins when the loudest hit of the bar in the snare band lies on one of
// its beats, more than this many times the loudest on the best comb's beats, and stands out of
// the rival's other beats by this share of itself (a backbeat, not a hat on every beat). The
// snare band is the first difference of the samples low-passed at kSnareBandHz: it grows with
// frequency up to there and stays level above, so kicks and bass hardly sound in it. Its energy
// is summed from kSnareWindowHops before each envelope hop to three times as many after.
constexpr double kHalfBeatRivalShare = 0.6;
constexpr double kHalfBeatBackbeatFactor = 1.5;
constexpr double kBackbeatAccent = 0.5;
constexpr double kSnareBandHz = 2500.0;
constexpr int64_t kSnareWindowHops = 10;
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
// kBackbeatSnareShare (a clap whose noise lies mostly below the snare band). The body band
// (kBodyBandLowHz to kBodyBandHighHz: claps and the noise of snares, with hats above and kick
// bodies below) is summed from kBodyTailFromHops to kBodyTailToHops after each hop, and never
// into the next sixteenth: a clap or a snare still rings there, a hat or a kick's click has died
// away. Neither band alone tells them apart: hats are loud in the snare band, and a driven kick
// off the beat rings in the body band (a swung hip-hop kick on the "and").
constexpr double kBackbeatBandsFactor = 1.35;
constexpr double kBackbeatSnareShare = 0.7;
constexpr double kBackbeatBodyFactor = 1.5;
constexpr double kBodyBandLowHz = 700.0;
constexpr double kBodyBandHighHz = 3000.0;
constexpr int64_t kBodyTailFromHops = 30;
constexpr int64_t kBodyTailToHops = 120;
// Phrase length in beats.
constexpr int kPhraseBeats = 16;

// Nearest whole number, halves away from zero.
int64_t nearest(double x) {
    return static_cast<int64_t>(std::llround(x));
}

// The comb means C(p, φ) of one period p for many ascending phases φ at once. The envelope is
// read in one forward sweep (beat k of every phase before beat k + 1), so even an hour-long
// envelope streams through the cache; each phase's sum is still taken in beat order, exactly as
// one comb alone. With whole-hop phases every sample of a beat shares one interpolation weight.
void combMeans(const std::vector<float>& e, double p, const std::vector<double>& phases,
               bool wholePhases, std::vector<double>& means) {
    const double n = static_cast<double>(e.size());
    const size_t count = phases.size();
    means.assign(count, 0.0);
    std::vector<double> sums(count, 0.0);
    std::vector<int64_t> samples(count, 0);
    std::vector<int64_t> whole(count, 0);
    if (wholePhases)
        for (size_t i = 0; i < count; ++i) whole[i] = static_cast<int64_t>(phases[i]);
    // The set of phases whose next sample still lies inside the envelope shrinks from the end.
    size_t live = count;
    auto dropFinished = [&](int64_t k, double kp) {
        while (live > 0 && !(phases[live - 1] + kp + 1.0 < n)) samples[--live] = k;
    };
    for (int64_t k = 0;; ++k) {
        const double kp = static_cast<double>(k) * p;
        dropFinished(k, kp);
        if (live == 0) break;
        if (wholePhases) {
            const int64_t base = static_cast<int64_t>(kp); // never negative: truncation floors
            const double frac = kp - static_cast<double>(base);
            const float* at = e.data() + base;
            for (size_t i = 0; i < live; ++i) {
                const double a = at[whole[i]];
                sums[i] += a + (static_cast<double>(at[whole[i] + 1]) - a) * frac;
            }
        } else {
            for (size_t i = 0; i < live; ++i) {
                const double t = phases[i] + kp;
                const int64_t j = static_cast<int64_t>(t);
                const double a = e[static_cast<size_t>(j)];
                sums[i] += a + (static_cast<double>(e[static_cast<size_t>(j) + 1]) - a) *
                                   (t - static_cast<double>(j));
            }
        }
    }
    for (size_t i = 0; i < count; ++i)
        if (samples[i] > 0) means[i] = sums[i] / static_cast<double>(samples[i]);
}

struct CombBest {
    double value = -1.0;
    double period = 0.0;
    double phase = 0.0;
};

// Offers the combs of one period at the given phases; a strictly larger mean replaces the best,
// so the earliest candidate keeps a tie.
void offerPeriod(const std::vector<float>& e, double p, const std::vector<double>& phases,
                 bool wholePhases, std::vector<double>& scratch, CombBest& best) {
    combMeans(e, p, phases, wholePhases, scratch);
    for (size_t i = 0; i < phases.size(); ++i) {
        if (scratch[i] > best.value) {
            best.value = scratch[i];
            best.period = p;
            best.phase = phases[i];
        }
    }
}

// Periods within ±span of the best, in steps that move the outermost beat by `beatMoveHops`;
// for each, the phases that put the middle beat of the stretch within ±reach hops (in steps of
// `phaseStepHops`) of where the best comb has it.
void searchAroundMiddle(const std::vector<float>& e, CombBest& best, double beats, double span,
                        double beatMoveHops, double reach, double phaseStepHops,
                        std::vector<double>& phases, std::vector<double>& scratch) {
    const double middleBeat = std::floor(beats / 2.0);
    const double middle = best.phase + middleBeat * best.period;
    const double step = beatMoveHops / beats;
    const CombBest start = best;
    for (double dp = -span; dp <= span; dp += step) {
        const double p = start.period + dp;
        phases.clear();
        for (double c = middle - reach; c <= middle + reach; c += phaseStepHops) {
            const double phi = c - middleBeat * p;
            if (phi >= 0.0) phases.push_back(phi);
        }
        if (!phases.empty()) offerPeriod(e, p, phases, false, scratch, best);
    }
}

// The last search of a long stretch (see kLongStretchBeats): first in steps of two hops, then
// in half hops around the best of those.
void refineOverLongStretch(const std::vector<float>& e, CombBest& best, std::vector<double>& phases,
                           std::vector<double>& scratch) {
    const double beats = (static_cast<double>(e.size()) - best.phase) / best.period;
    if (!(beats > kLongStretchBeats && beats <= kLongStretchMaxBeats)) return;
    const double span = kLongPeriodSpan * best.period;
    // A period off by the span would have put the middle beat this far from its place.
    const double reach = kLongPhaseSpanHops + span * std::floor(beats / 2.0);
    searchAroundMiddle(e, best, beats, span, kLongCoarseHops, reach, kLongCoarseHops, phases,
                       scratch);
    searchAroundMiddle(e, best, beats, kLongCoarseHops / beats, kFinePhaseStepHops, kLongCoarseHops,
                       kFinePhaseStepHops, phases, scratch);
}

// Whether enough of the best comb's beats hold an onset (see kMinOnsetBeatShare).
bool onsetsCarryTheBeats(const std::vector<float>& e, const CombBest& best) {
    const double level = std::max(kOnsetBeatLevel * best.value, kMinOnsetRise);
    const double n = static_cast<double>(e.size());
    size_t beats = 0, carried = 0;
    for (double t = best.phase; t + 1.0 < n; t += best.period, ++beats) {
        const auto i = static_cast<size_t>(t);
        carried += std::max(e[i], e[i + 1]) >= level;
    }
    return beats > 0 && static_cast<double>(carried) >= kMinOnsetBeatShare * beats;
}

// The onset envelope of the highest frequencies of a stretch, hop for hop like the full-band
// one: the energy of the first difference of the samples (summed over the channels) through the
// same smoothing and rise. Hats and the noise of snares rise here; kicks and bass hardly do.
std::vector<float> highBandEnvelope(const PlanarChannels& channels, int64_t firstFrame,
                                    int64_t hops, int32_t hop) {
    std::vector<double> energy(static_cast<size_t>(hops), 0.0);
    for (const Channel& c : channels) {
        const auto size = static_cast<int64_t>(c.size());
        for (int64_t k = 0; k < hops; ++k) {
            double sum = 0.0;
            const int64_t from = firstFrame + k * hop;
            for (int64_t i = std::max<int64_t>(from, 1); i < std::min(from + hop, size); ++i) {
                const double d = static_cast<double>(c[i]) - c[i - 1];
                sum += d * d;
            }
            energy[static_cast<size_t>(k)] += sum;
        }
    }
    EnvelopeBuilder builder(hops, kEnvelopeWindowHops, false, true);
    builder.add(energy.data(), energy.data(), energy.size());
    return builder.take().full;
}

// Kicks a sixteenth before the beat (as in half-time patterns: kicks on the fourth and twelfth
// sixteenths) can outweigh the kick and snare on the beat, and the best comb then sits a
// sixteenth early, with a rival comb a sixteenth later that scores nearly as well. Hats and
// snares mark the eighth notes and show in the high band, where kicks hardly do: when the
// high-band eighth-note comb of the rival holds far more than the best comb's own, the beat lies
// at the rival, and the phase is searched again around it.
void correctSixteenthPull(const std::vector<float>& e, const PlanarChannels& channels,
                          int64_t firstFrame, int32_t hop, CombBest& best,
                          std::vector<double>& phases, std::vector<double>& scratch) {
    const double p = best.period;
    auto comb = [&](const std::vector<float>& env, double period, double phase) {
        combMeans(env, period, {std::fmod(phase, period)}, false, scratch);
        return scratch.front();
    };
    std::vector<double> rivals;
    for (const double shift : {p / 4.0, -p / 4.0}) {
        const double phase = std::fmod(best.phase + shift + p, p);
        if (comb(e, p, phase) >= kSixteenthRivalShare * best.value) rivals.push_back(phase);
    }
    if (rivals.empty()) return;
    const std::vector<float> high =
        highBandEnvelope(channels, firstFrame, static_cast<int64_t>(e.size()), hop);
    const double own = comb(high, p / 2.0, best.phase);
    double target = -1.0, targetEighths = kSixteenthEighthFactor * own;
    for (const double phase : rivals) {
        const double eighths = comb(high, p / 2.0, phase);
        if (eighths > targetEighths) {
            targetEighths = eighths;
            target = phase;
        }
    }
    if (target < 0.0) return;
    phases.clear();
    for (double phi = std::max(target - kSixteenthPhaseReachHops, 0.0);
         phi <= target + kSixteenthPhaseReachHops; phi += kFinePhaseStepHops)
        phases.push_back(phi);
    CombBest moved;
    offerPeriod(e, p, phases, false, scratch, moved);
    if (moved.value > 0.0) best = moved;
}

// The energy of one band of a stretch in each hop of the full-band envelope, summed over the
// channels: `makeBand()` gives each channel a fresh filter, called on every sample in turn.
template <typename MakeBand>
std::vector<double> hopBandEnergy(const PlanarChannels& channels, int64_t firstFrame, int64_t hops,
                                  int32_t hop, MakeBand makeBand) {
    std::vector<double> energy(static_cast<size_t>(hops), 0.0);
    for (const Channel& c : channels) {
        const auto size = static_cast<int64_t>(c.size());
        auto band = makeBand();
        for (int64_t k = 0; k < hops; ++k) {
            double sum = 0.0;
            const int64_t from = firstFrame + k * hop;
            for (int64_t i = from; i < std::min(from + hop, size); ++i) {
                const double b = band(std::isfinite(c[i]) ? static_cast<double>(c[i]) : 0.0);
                sum += b * b;
            }
            energy[static_cast<size_t>(k)] += sum;
        }
    }
    return energy;
}

// The energy of the snare band of a stretch (see kSnareBandHz) around each hop of the full-band
// envelope. Energy, not its rise: a kick rises from silence in every band, but only a snare or a
// clap is loud there.
std::vector<float> snareBandEnergy(const PlanarChannels& channels, double rate, int64_t firstFrame,
                                   int64_t hops, int32_t hop) {
    const double a = 1.0 - std::exp(-2.0 * std::numbers::pi * kSnareBandHz / rate);
    const std::vector<double> energy = hopBandEnergy(channels, firstFrame, hops, hop, [a] {
        return [a, y = 0.0, last = 0.0](double x) mutable {
            y += a * (x - y);
            const double d = y - last;
            last = y;
            return d;
        };
    });
    // The energy around each hop, from kSnareWindowHops before it to three times as many after:
    // the comb's phases sit where the full-band rise peaks, a little after the hit.
    std::vector<double> prefix(energy.size() + 1, 0.0);
    for (size_t k = 0; k < energy.size(); ++k) prefix[k + 1] = prefix[k] + energy[k];
    std::vector<float> around(energy.size());
    const auto n = static_cast<int64_t>(energy.size());
    for (int64_t k = 0; k < n; ++k) {
        const int64_t from = std::max<int64_t>(k - kSnareWindowHops, 0);
        const int64_t to = std::min<int64_t>(k + 3 * kSnareWindowHops, n);
        around[static_cast<size_t>(k)] = static_cast<float>(prefix[to] - prefix[from]);
    }
    return around;
}

// A band's energy at each eighth of the bar of the best comb: even eighths are its beats, odd
// ones the points half a beat after them.
std::array<double, 8> barEighths(const std::vector<float>& band, const CombBest& best,
                                 std::vector<double>& scratch) {
    const double p = best.period;
    std::array<double, 8> eighths{};
    for (int k = 0; k < 8; ++k) {
        combMeans(band, 4.0 * p, {std::fmod(best.phase + k * p / 2.0, 4.0 * p)}, false, scratch);
        eighths[k] = scratch.front();
    }
    return eighths;
}

// The snare band's energy at each eighth of the bar of the best comb: even eighths are its
// beats, odd ones the points half a beat after them. `snare` keeps the band's energy for the
// next call (it depends on the stretch alone): filled on the first.
std::array<double, 8> snareBandEighths(const std::vector<float>& e, const PlanarChannels& channels,
                                       double rate, int64_t firstFrame, int32_t hop,
                                       const CombBest& best, std::vector<float>& snare,
                                       std::vector<double>& scratch) {
    if (snare.empty())
        snare = snareBandEnergy(channels, rate, firstFrame, static_cast<int64_t>(e.size()), hop);
    return barEighths(snare, best, scratch);
}

// The body band's energy (see kBodyBandLowHz) ringing from kBodyTailFromHops to kBodyTailToHops
// after each hop of the full-band envelope.
std::vector<float> bodyBandTail(const PlanarChannels& channels, double rate, int64_t firstFrame,
                                int64_t hops, int32_t hop, int64_t toHops) {
    const double high = 1.0 - std::exp(-2.0 * std::numbers::pi * kBodyBandHighHz / rate);
    const double low = 1.0 - std::exp(-2.0 * std::numbers::pi * kBodyBandLowHz / rate);
    const std::vector<double> energy = hopBandEnergy(channels, firstFrame, hops, hop, [high, low] {
        return [high, low, below = 0.0, floor = 0.0](double x) mutable {
            below += high * (x - below);
            floor += low * (below - floor);
            return below - floor;
        };
    });
    std::vector<double> prefix(energy.size() + 1, 0.0);
    for (size_t k = 0; k < energy.size(); ++k) prefix[k + 1] = prefix[k] + energy[k];
    const auto n = static_cast<int64_t>(energy.size());
    std::vector<float> tail(energy.size());
    for (int64_t k = 0; k < n; ++k)
        tail[static_cast<size_t>(k)] = static_cast<float>(
            prefix[std::min(k + toHops, n)] - prefix[std::min(k + kBodyTailFromHops, n)]);
    return tail;
}

// Off-beat hits (a kick on the "and", two-step and broken beats) can outweigh the beats in the
// full-band comb, which then sits half a beat off with the beats themselves a close rival. The
// backbeat (a snare or clap) falls on a beat in nearly every style: when the strongest hit the
// bar repeats in the snare band lies on the rival's beats rather than the best comb's, the beat
// lies at the rival, and the phase is searched again around it.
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
    phases.clear();
    for (double phi = std::max(rival - kSixteenthPhaseReachHops, 0.0);
         phi <= rival + kSixteenthPhaseReachHops; phi += kFinePhaseStepHops)
        phases.push_back(phi);
    CombBest moved;
    offerPeriod(e, p, phases, false, scratch, moved);
    if (moved.value > 0.0) best = moved;
}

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
    phases.clear();
    for (double phi = rival - kSixteenthPhaseReachHops; phi <= rival + kSixteenthPhaseReachHops;
         phi += kFinePhaseStepHops)
        phases.push_back(phi);
    CombBest moved;
    offerPeriod(e, p, phases, false, scratch, moved);
    if (moved.value > 0.0) best = moved;
}

// The log-energy comb weighs a rise after a dip as much as a loud hit: where off-beat stabs or
// hats follow a short gap, or a pumping level swells between the kicks, it can settle half a
// beat off, with the louder hits on its rival. The spectral flux (how much the magnitudes grow,
// not by what ratio) tells them apart: when it is clearly larger half a beat after the best comb's
// beats than on them, the beat lies at the rival, and the phase is searched again around it.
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

// Where the full-band comb finds no close rival half a beat off, the backbeat in the snare band
// and the body band together can still move the beat there (see kBackbeatBandsFactor).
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

// The onset envelopes of a stretch and, when asked, its band features, from one pass.
struct StretchAnalysis {
    OnsetEnvelopes envelopes;
    std::vector<BandTriple> features;
};

StretchAnalysis analyseStretch(const PlanarChannels& channels, uint32_t sampleRate,
                               int64_t firstFrame, int64_t endFrame, int32_t hop,
                               bool withFeatures) {
    StretchAnalysis out;
    const int64_t frames = static_cast<int64_t>(channels.front().size());
    const int64_t start = std::max<int64_t>(firstFrame, 0);
    const int64_t end = std::min(endFrame, frames);
    if (end <= start) return out;
    BandEnergyRequest rq;
    rq.firstFrame = start;
    const int64_t hops = (end - start) / hop;
    if (hops >= 3 * kEnvelopeWindowHops) {
        rq.envelopeHop = hop;
        rq.envelopeHops = hops;
    }
    if (withFeatures) {
        rq.featureHop = featureHopFrames(sampleRate);
        rq.featureRows = (end - start) / rq.featureHop;
    }
    EnvelopeBuilder builder(rq.envelopeHops, kEnvelopeWindowHops, withFeatures, true);
    std::vector<BandTriple> bands = bandEnergyPass(channels, sampleRate, rq, &builder);
    out.envelopes = builder.take();
    if (withFeatures) out.features = featuresFromSums(std::move(bands));
    return out;
}

BeatGridEstimate estimateGrid(const PlanarChannels& channels, uint32_t sampleRate,
                              double startSeconds, double endSeconds, double bpmHint,
                              double tolerancePercent, double userDownbeatSeconds,
                              bool withDownbeat) {
    const BeatGridEstimate none;
    if (!(std::abs(startSeconds) <= kLongestSeconds) ||
        !(std::abs(endSeconds) <= kLongestSeconds) ||
        !(endSeconds - startSeconds >= kMinStretchSeconds) || !(bpmHint > 0.0) ||
        !std::isfinite(bpmHint) || sampleRate == 0 || channels.empty() ||
        !(tolerancePercent >= 0.0) || !std::isfinite(tolerancePercent))
        return none;

    const double rate = static_cast<double>(sampleRate);
    const int32_t hop = static_cast<int32_t>(std::max<uint32_t>(1, sampleRate / kHopsPerSecond));
    const double hopSeconds = hop / rate;
    const int64_t startFrame = nearest(startSeconds * rate);
    const int64_t endFrame = nearest(endSeconds * rate);
    // The envelope starts at the audio's start when the stretch reaches before it; beat times
    // are counted from where the envelope really begins.
    const double envelopeStart = std::max(startSeconds, 0.0);

    // The downbeat context reaches 30 s beyond each side of the stretch. Where that is the
    // stretch itself (the whole audio), one pass over the samples serves both.
    const bool placeDownbeatFromAudio =
        withDownbeat && !(userDownbeatSeconds >= 0.0 && std::isfinite(userDownbeatSeconds));
    const int64_t frames = static_cast<int64_t>(channels.front().size());
    const double contextStart = std::max(startSeconds - kDownbeatContextSeconds, 0.0);
    const double contextEnd =
        std::min(endSeconds + kDownbeatContextSeconds, static_cast<double>(frames) / rate);
    const int64_t contextFirst = nearest(contextStart * rate);
    const int64_t contextLast = nearest(contextEnd * rate);
    const bool sharedPass = placeDownbeatFromAudio &&
                            contextFirst == std::max<int64_t>(startFrame, 0) &&
                            std::min(contextLast, frames) == std::min(endFrame, frames);

    StretchAnalysis main =
        analyseStretch(channels, sampleRate, startFrame, endFrame, hop, sharedPass);
    const std::vector<float>& e = main.envelopes.full;
    const int64_t n = static_cast<int64_t>(e.size());
    if (n < kMinEnvelopeHops) return none;
    double total = 0.0;
    for (float v : e) total += v;
    const double mean = total / static_cast<double>(n);
    if (!(mean > kFlatEnvelopeMean)) return none;

    // Coarse search over ±tolerance around the hinted period, phases every 4 hops.
    const double p0 = (60.0 / bpmHint) / hopSeconds;
    const double r = 1.0 + tolerancePercent / 100.0;
    // A period below one hop (or beyond any number) is no beat this envelope can show.
    if (!std::isfinite(p0 * r) || !(p0 / r >= 1.0)) return none;
    CombBest best;
    best.period = p0;
    std::vector<double> phases;
    std::vector<double> scratch;
    const double lastPhase = static_cast<double>(n - 1); // later phases have an empty comb
    for (double p = p0 / r; p <= p0 * r; p *= kCoarsePeriodFactor) {
        if (!(p > 0.0)) continue;
        phases.clear();
        for (double phi = 0.0; phi < p && phi < lastPhase; phi += kCoarsePhaseStepHops)
            phases.push_back(phi);
        offerPeriod(e, p, phases, true, scratch, best);
    }

    // Fine search around the best, twice.
    for (int pass = 0; pass < kFinePasses; ++pass) {
        const double period = best.period;
        const double phase = best.phase;
        const double firstPhase = std::max(phase - kFinePhaseSpanHops, 0.0);
        phases.clear();
        for (int j = 0;; ++j) {
            const double phi = firstPhase + j * kFinePhaseStepHops;
            if (phi > phase + kFinePhaseSpanHops) break;
            phases.push_back(phi);
        }
        const double step = kFinePeriodStep * period;
        for (int i = 0; i <= kFinePeriodSteps; ++i) {
            const double p = (1.0 - kFinePeriodSpan) * period + i * step;
            if (p > 0.0) offerPeriod(e, p, phases, false, scratch, best);
        }
    }

    refineOverLongStretch(e, best, phases, scratch);
    correctSixteenthPull(e, channels, std::max<int64_t>(startFrame, 0), hop, best, phases, scratch);
    std::vector<float> snare; // the snare band's energy, once either check needs it
    correctHalfBeatByFlux(e, channels, sampleRate, std::max<int64_t>(startFrame, 0), hop, best,
                          snare, phases, scratch);
    correctHalfBeat(e, channels, rate, std::max<int64_t>(startFrame, 0), hop, best, snare, phases,
                    scratch);
    // The strength is the comb's own: a backbeat that moves the beat half a beat leaves the
    // tempo as clearly followed as the comb found it.
    const double combValue = best.value;
    correctHalfBeatByBackbeat(e, channels, sampleRate, std::max<int64_t>(startFrame, 0), hop, best,
                              snare, phases, scratch);

    BeatGridEstimate grid;
    grid.bpm = 60.0 / (hopSeconds * best.period);
    grid.firstBeatSeconds = envelopeStart + (best.phase - kOnsetLagHops) * hopSeconds;
    grid.strength = combValue / mean;
    grid.valid = grid.strength > kValidStrength && onsetsCarryTheBeats(e, best);
    if (!withDownbeat) return grid;

    const double beat = 60.0 / grid.bpm;
    if (!placeDownbeatFromAudio) {
        const double index = std::round((userDownbeatSeconds - grid.firstBeatSeconds) / beat);
        double slot = std::fmod(index, static_cast<double>(kPhraseBeats));
        if (slot < 0.0) slot += kPhraseBeats;
        grid.downbeat = static_cast<int32_t>(slot);
        return grid;
    }

    const StretchAnalysis context =
        sharedPass ? std::move(main)
                   : analyseStretch(channels, sampleRate, contextFirst, contextLast, hop, true);
    DownbeatInput input;
    input.firstBeatSeconds = grid.firstBeatSeconds;
    input.beatSeconds = beat;
    input.hopSeconds = hopSeconds;
    input.contextStart = contextStart;
    input.contextEnd = contextEnd;
    input.low = &context.envelopes.low;
    input.full = &context.envelopes.full;
    input.features = &context.features;
    input.channels = &channels;
    input.sampleRate = sampleRate;
    grid.downbeat = placeDownbeat(input);
    return grid;
}

} // namespace

BeatGridEstimate estimateBeatGrid(const PlanarChannels& channels, uint32_t sampleRate,
                                  double startSeconds, double endSeconds, double bpmHint,
                                  double tolerancePercent, double userDownbeatSeconds) {
    return estimateGrid(channels, sampleRate, startSeconds, endSeconds, bpmHint, tolerancePercent,
                        userDownbeatSeconds, true);
}

BeatGridEstimate estimateBeatGridWithoutDownbeat(const PlanarChannels& channels,
                                                 uint32_t sampleRate, double startSeconds,
                                                 double endSeconds, double bpmHint,
                                                 double tolerancePercent) {
    return estimateGrid(channels, sampleRate, startSeconds, endSeconds, bpmHint, tolerancePercent,
                        -1.0, false);
}

} // namespace quillbarrow
