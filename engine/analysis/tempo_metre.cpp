#include "analysis/tempo_metre.h"

#include "analysis/tempo_bar_placement.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillbarrow::tempo {

namespace {

constexpr size_t kFloorRadius = 21;   // envelope frames (0.49 s) each side of the local floor
constexpr int kPulseRadius = 1;       // a pulse takes the largest onset within ±1 frame (23 ms)
constexpr size_t kBlockFrames = 344;  // 8 s: each block finds its own phase…
constexpr double kBlockPeriods = 4.0; // …and holds at least this many pulses
constexpr double kPhaseStep = 0.5;    // frames between the phases tried
// A pulse carries a hit when it holds at least this share of the mean of the stronger half of
// its block's pulses.
constexpr double kCarriedShare = 0.5;
// A snare carries a pulse when it reaches this share of the stronger half of the drums' pulses.
constexpr double kSnareShare = 0.25;
// Levels whose carried shares lie this close are carried alike: fills, intros and breakdowns
// move a share by about this much.
constexpr double kAlike = 0.12;
// A level whose pulses carry a hit at least this often is played by the drums, however much
// better its slower octave is carried: a kick on one and three of a fast bar, with the drum band
// on most of the beats between, reads at the slower octave as a kick on every beat. A slow four
// on the floor or a hip-hop groove leaves about half the pulses of its faster octave empty.
constexpr double kPlayedLevel = 0.6;
constexpr double kBpmPerInverseLag = 2583.984375; // 60 × 11025 ÷ 256
constexpr double kSlowestBpm = 50.0;
constexpr double kFastestBpm = 200.0;
// A backbeat slower than this is a half-time groove: dubstep and half-time styles count the snare
// on the third beat of a bar twice as fast, which no listener hears as a beat of 70 BPM.
constexpr double kHalfTimeBelowBpm = 81.0;
// Beats of which at least this share hold a kick have a kick on every beat: intros, breaks and
// fills without kick leave some of them empty.
constexpr double kKickEveryBeat = 0.65;
// Where kicks and snares take turns at a level, a slower octave whose beats hold a kick nearly
// every time (at least this share) is a slow four on the floor whose off-beat hats take turns
// with the kicks; drum & bass through a fill or a half-time section leaves more of its slow
// beats without a kick.
constexpr double kKickOnEveryBeat = 0.9;
// At least this share of the snare band's onsets lie on the beats and half-beats of the kicks
// when the kicks set the beat.
constexpr double kSnaresOnKicksGrid = 0.5;

} // namespace

void liftOnsets(std::span<const float> envelope, std::span<float> out) {
    const size_t n = envelope.size();
    // Running sums in double: the window moves over an hour of values.
    std::vector<double> prefix(n + 1, 0.0);
    for (size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + envelope[i];
    for (size_t i = 0; i < n; ++i) {
        const size_t a = i > kFloorRadius ? i - kFloorRadius : 0;
        const size_t b = std::min(n, i + kFloorRadius + 1);
        const double floor = (prefix[b] - prefix[a]) / double(b - a);
        out[i] = static_cast<float>(std::max(0.0, double(envelope[i]) - floor));
    }
}

namespace {

// What a pulse at each frame holds: the largest onset within kPulseRadius.
std::vector<float> pulseValues(std::span<const float> onsets) {
    const size_t n = onsets.size();
    std::vector<float> held(n, 0.0f);
    for (size_t i = 0; i < n; ++i) {
        float m = 0.0f;
        for (int d = -kPulseRadius; d <= kPulseRadius; ++d) {
            const auto j = static_cast<std::ptrdiff_t>(i) + d;
            if (j >= 0 && j < static_cast<std::ptrdiff_t>(n)) m = std::max(m, onsets[size_t(j)]);
        }
        held[i] = m;
    }
    return held;
}

// The frame of time `t` in a block that ends before frame `last`.
size_t blockFrame(double t, size_t last) {
    return std::min(static_cast<size_t>(std::lround(t)), last - 1);
}

// The phase (in frames after `first`) of the train of `period` frames whose pulses of `phased`
// hold the most in the block of frames [first, last).
double strongestPhase(const std::vector<float>& phased, size_t first, size_t last, double period) {
    double bestSum = -1.0, bestPhase = 0.0;
    for (double phase = 0.0; phase < period; phase += kPhaseStep) {
        double s = 0.0;
        for (double t = double(first) + phase; t < double(last); t += period)
            s += phased[blockFrame(t, last)];
        if (s > bestSum) bestSum = s, bestPhase = phase;
    }
    return bestPhase;
}

// The mean of the stronger half of `values` at the frames `at` and `more` (`sorted`: scratch).
double strongHalf(const std::vector<float>& values, const std::vector<size_t>& at,
                  const std::vector<size_t>& more, std::vector<float>& sorted) {
    sorted.clear();
    for (size_t i : at) sorted.push_back(values[i]);
    for (size_t i : more) sorted.push_back(values[i]);
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    const size_t half = (sorted.size() + 1) / 2;
    double strong = 0.0;
    for (size_t i = 0; i < half; ++i) strong += sorted[i];
    return half > 0 ? strong / double(half) : 0.0;
}

} // namespace

// A pulse counts as carried when `onsets` there reach `share` of the mean of the stronger half of
// the block's pulses of `reference` (often the same onsets); see carriedShare.
struct Voice {
    std::span<const float> onsets, reference;
    double share;
};

double carriedByVoices(std::span<const Voice> voices, std::span<const float> phasing,
                       double period) {
    size_t n = phasing.size();
    for (const Voice& v : voices) n = std::min({n, v.onsets.size(), v.reference.size()});
    if (n == 0 || voices.empty() || !(period > 2.0 * kPulseRadius + 1.0)) return 0.0;
    std::vector<std::vector<float>> held, references;
    for (const Voice& v : voices) {
        held.push_back(pulseValues(v.onsets.first(n)));
        references.push_back(pulseValues(v.reference.first(n)));
    }
    const std::vector<float> phased = pulseValues(phasing.first(n));
    const auto block =
        std::max(kBlockFrames, static_cast<size_t>(std::ceil(kBlockPeriods * period)));
    double carried = 0.0, pulses = 0.0;
    std::vector<size_t> at;
    std::vector<float> sorted;
    for (size_t first = 0; first < n; first += block) {
        const size_t last = std::min(n, first + block);
        if (double(last - first) < kBlockPeriods * period) break;
        auto frame = [&](double t) { return blockFrame(t, last); };
        const double bestPhase = strongestPhase(phased, first, last, period);
        at.clear();
        for (double t = double(first) + bestPhase; t < double(last); t += period)
            at.push_back(frame(t));
        const double weight = strongHalf(phased, at, {}, sorted);
        if (!(weight > 0.0)) continue;
        std::vector<double> level;
        for (size_t v = 0; v < voices.size(); ++v)
            level.push_back(voices[v].share * strongHalf(references[v], at, {}, sorted));
        size_t count = 0;
        for (size_t i : at) {
            bool hit = false;
            for (size_t v = 0; v < voices.size(); ++v)
                hit |= level[v] > 0.0 && held[v][i] >= level[v];
            count += hit;
        }
        // The block's weight: how strong its hits are, per pulse.
        carried += weight * double(count) / double(at.size());
        pulses += weight;
    }
    return pulses > 0.0 ? carried / pulses : 0.0;
}

double carriedShare(std::span<const float> onsets, std::span<const float> phasing, double period) {
    const Voice voices[] = {{onsets, onsets, kCarriedShare}};
    return carriedByVoices(voices, phasing, period);
}

double shareOnPulses(std::span<const float> onsets, std::span<const float> phasing, double period) {
    const size_t n = std::min(onsets.size(), phasing.size());
    if (n == 0 || !(period > 2.0 * kPulseRadius + 1.0)) return 0.0;
    const std::vector<float> phased = pulseValues(phasing.first(n));
    const auto block =
        std::max(kBlockFrames, static_cast<size_t>(std::ceil(kBlockPeriods * period)));
    double on = 0.0, all = 0.0;
    for (size_t first = 0; first < n; first += block) {
        const size_t last = std::min(n, first + block);
        if (double(last - first) < kBlockPeriods * period) break;
        auto at = [&](double t) { return blockFrame(t, last); };
        const double bestPhase = strongestPhase(phased, first, last, period);
        std::vector<bool> near(last - first, false);
        for (double t = double(first) + bestPhase; t < double(last); t += period) {
            const auto c = static_cast<std::ptrdiff_t>(at(t));
            for (int d = -kPulseRadius; d <= kPulseRadius; ++d) {
                const auto j = c + d;
                if (j >= static_cast<std::ptrdiff_t>(first) &&
                    j < static_cast<std::ptrdiff_t>(last))
                    near[size_t(j) - first] = true;
            }
        }
        for (size_t i = first; i < last; ++i) {
            all += onsets[i];
            if (near[i - first]) on += onsets[i];
        }
    }
    return all > 0.0 ? on / all : 0.0;
}

namespace {

// A kick on at least `kickShare` of the beats of `beat` frames, and the snares and hats on the
// kicks' beats and half-beats.
bool fourOnTheFloor(std::span<const float> kicks, std::span<const float> snares, double beat,
                    double kickShare, double longest) {
    return beat <= longest && carriedShare(kicks, kicks, beat) >= kickShare &&
           shareOnPulses(snares, kicks, beat / 2.0) >= kSnaresOnKicksGrid;
}

} // namespace

double metricalBeat(std::span<const float> drums, std::span<const float> kicks,
                    std::span<const float> snares, std::span<const float> kickShaped,
                    std::span<const float> snareShaped, double period) {
    const double shortest = kBpmPerInverseLag / kFastestBpm;
    const double longest = kBpmPerInverseLag / kSlowestBpm;
    while (period > longest) period /= 2.0;
    while (period < shortest) period *= 2.0;
    double lowest = period;
    while (lowest / 2.0 >= shortest) lowest /= 2.0;
    // From the fastest level to the slowest: a slower level must carry clearly better to win, and
    // only over a level the drums leave often empty.
    // Kicks count against the kicks, snares against all the drums: a snare is often far weaker
    // than the kick in this band, and hats or a bass note between kicks are not snares.
    const Voice voices[] = {{kicks, kicks, kCarriedShare}, {snares, drums, kSnareShare}};
    double best = lowest, bestShare = carriedByVoices(voices, drums, lowest);
    for (double p = lowest * 2.0; p <= longest; p *= 2.0) {
        const double share = carriedByVoices(voices, drums, p);
        if (share > bestShare + kAlike && bestShare < kPlayedLevel) best = p, bestShare = share;
    }
    // Where kicks and snares take turns (tempo_bar_placement.h), that level is the beat: snares
    // that sound like snares (noise over a body) first, else the drum band above the kicks (a
    // tonal snare: two modes of a drum head, a tuned sample). A level with a kick on every beat
    // under the snares is four on the floor with a clap, and one whose slower octave holds a
    // kick on nearly every beat a slow four on the floor with off-beat hats: the carried level
    // stands there.
    double backbeat = backbeatPeriod(kickShaped, snareShaped, drums, best, shortest, longest);
    if (!(backbeat > 0.0))
        backbeat = backbeatPeriod(kickShaped, snares, drums, best, shortest, longest);
    if (backbeat > 0.0 && !fourOnTheFloor(kicks, snares, backbeat, kKickEveryBeat, longest) &&
        !fourOnTheFloor(kicks, snares, 2.0 * backbeat, kKickOnEveryBeat, longest))
        best = backbeat;
    if (kBpmPerInverseLag / best < kHalfTimeBelowBpm && best / 2.0 >= shortest) {
        // Four on the floor: a kick on every beat, and the snares and hats on the beats and
        // half-beats of the kicks. Otherwise the slow level is a half-time backbeat.
        if (!fourOnTheFloor(kicks, snares, best, kKickEveryBeat, longest)) best /= 2.0;
    }
    return best;
}

} // namespace quillbarrow::tempo
