#include "analysis/tempo_bar_placement.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace quillbarrow::tempo {

namespace {

constexpr int kPulseRadius = 1;      // a place holds the largest onset within ±1 frame (23 ms)
constexpr size_t kBlockFrames = 344; // 8 s: each block is phased by its own snares…
constexpr double kBlockCycles = 4.0; // …and holds at least this many cycles of two beats
constexpr double kPhaseStep = 0.5;   // frames between the places tried in a cycle
constexpr int kPlaceReach = 4;       // places (2 frames, 46 ms) one hit's onsets may lie apart
// Kicks and snares take turns at a level when the snare's lead on its beat and the kick's lead
// on the other (each a share of its strongest place in the cycle) reach this on average: a click
// kick or a ghost note still leaves the snare well ahead on its beat, a snare on every beat (the
// level too slow) or a kick under every snare (too fast) does not.
constexpr double kBackbeatTurns = 0.5;
// The snare of a backbeat is an accent: the drum band's onsets on its beat reach at least this
// share of those on the kick's. Off-beat hats over a bass note, which take turns with the kicks
// of a slow four on the floor at twice its tempo, stay far under it.
constexpr double kSnareAccent = 0.1;

// What each frame holds as a place of a cycle: the largest onset within kPulseRadius.
std::vector<float> placeValues(std::span<const float> onsets) {
    const size_t n = onsets.size();
    std::vector<float> held(n, 0.0f);
    for (size_t i = 0; i < n; ++i) {
        const size_t a = i >= kPulseRadius ? i - kPulseRadius : 0;
        const size_t b = std::min(n, i + kPulseRadius + 1);
        held[i] = *std::max_element(onsets.begin() + static_cast<std::ptrdiff_t>(a),
                                    onsets.begin() + static_cast<std::ptrdiff_t>(b));
    }
    return held;
}

// The sum of `held` at the place `phase` frames into every cycle of `cycle` frames of the block
// [first, last).
double placeSum(const std::vector<float>& held, size_t first, size_t last, double cycle,
                double phase) {
    double sum = 0.0;
    for (double t = double(first) + phase; t < double(last); t += cycle)
        sum += held[std::min(static_cast<size_t>(std::lround(t)), last - 1)];
    return sum;
}

} // namespace

double BarPlacement::turns() const {
    if (snareAccent < kSnareAccent) return 0.0;
    return std::clamp((snareOwnBeat - snareOtherBeat + kickOtherBeat - kickSnareBeat) / 2.0, 0.0,
                      1.0);
}

BarPlacement barPlacement(std::span<const float> kicks, std::span<const float> snares,
                          std::span<const float> drums, double beat) {
    BarPlacement out;
    const size_t n = std::min({kicks.size(), snares.size(), drums.size()});
    const double cycle = 2.0 * beat;
    if (n == 0 || !(beat > 2.0 * kPulseRadius + 1.0) || !(kBlockCycles * cycle <= double(n)))
        return out;
    const std::vector<float> kickHeld = placeValues(kicks.first(n));
    const std::vector<float> snareHeld = placeValues(snares.first(n));
    const std::vector<float> drumHeld = placeValues(drums.first(n));
    const auto block = std::max(kBlockFrames, static_cast<size_t>(std::ceil(kBlockCycles * cycle)));
    const auto places = static_cast<size_t>(std::ceil(cycle / kPhaseStep));
    std::vector<double> snareAt(places), kickAt(places), drumAt(places);
    double weights = 0.0, snareOwn = 0.0, snareOther = 0.0, kickOther = 0.0, kickSnare = 0.0,
           accent = 0.0;
    for (size_t first = 0; first < n; first += block) {
        const size_t last = std::min(n, first + block);
        if (double(last - first) < kBlockCycles * cycle) break;
        for (size_t i = 0; i < places; ++i) {
            snareAt[i] = placeSum(snareHeld, first, last, cycle, double(i) * kPhaseStep);
            kickAt[i] = placeSum(kickHeld, first, last, cycle, double(i) * kPhaseStep);
            drumAt[i] = placeSum(drumHeld, first, last, cycle, double(i) * kPhaseStep);
        }
        const double snareTop = *std::max_element(snareAt.begin(), snareAt.end());
        const double kickTop = *std::max_element(kickAt.begin(), kickAt.end());
        if (!(snareTop > 0.0)) continue;
        // Kick and snare onsets of one hit may peak a frame or two apart (the kick's is read
        // from its attack): each place holds the largest sum within kPlaceReach.
        auto near = [&](const std::vector<double>& at, size_t i) {
            double m = 0.0;
            for (int d = -kPlaceReach; d <= kPlaceReach; ++d)
                m = std::max(
                    m,
                    at[static_cast<size_t>(static_cast<std::ptrdiff_t>(i + places) + d) % places]);
            return m;
        };
        // The snare's beat: the place where the snare leads the kick most, each against its
        // strongest place in the cycle.
        auto lead = [&](size_t i) {
            return snareAt[i] / snareTop - (kickTop > 0.0 ? near(kickAt, i) / kickTop : 0.0);
        };
        size_t own = 0;
        for (size_t i = 1; i < places; ++i)
            if (lead(i) > lead(own)) own = i;
        const auto other = static_cast<size_t>(std::lround(
                               std::fmod(double(own) * kPhaseStep + beat, cycle) / kPhaseStep)) %
                           places;
        const double weight = snareTop / (double(last - first) / cycle);
        snareOwn += weight * snareAt[own] / snareTop;
        snareOther += weight * near(snareAt, other) / snareTop;
        if (kickTop > 0.0) {
            kickOther += weight * near(kickAt, other) / kickTop;
            kickSnare += weight * near(kickAt, own) / kickTop;
        }
        const double drumOther = near(drumAt, other);
        accent += weight * (drumOther > 0.0 ? std::min(1.0, near(drumAt, own) / drumOther) : 1.0);
        weights += weight;
    }
    if (!(weights > 0.0)) return out;
    out.snareOwnBeat = snareOwn / weights;
    out.snareOtherBeat = snareOther / weights;
    out.kickOtherBeat = kickOther / weights;
    out.kickSnareBeat = kickSnare / weights;
    out.snareAccent = accent / weights;
    return out;
}

double backbeatPeriod(std::span<const float> kicks, std::span<const float> snares,
                      std::span<const float> drums, double period, double shortest,
                      double longest) {
    if (!(period > 0.0) || !std::isfinite(period) || !(shortest > 0.0) || !(longest >= shortest))
        return 0.0;
    while (period > longest) period /= 2.0;
    while (period < shortest) period *= 2.0;
    while (period / 2.0 >= shortest) period /= 2.0;
    double best = 0.0, bestTurns = kBackbeatTurns;
    for (double p = period; p <= longest; p *= 2.0) {
        const double turns = barPlacement(kicks, snares, drums, p).turns();
        if (turns >= bestTurns) best = p, bestTurns = turns;
    }
    return best;
}

} // namespace quillbarrow::tempo
