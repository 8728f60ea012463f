#include "analysis/beat_grid_downbeat.h"

#include "analysis/beat_harmony.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quillbarrow {

namespace {

// Fewest envelope values and feature rows the placement needs.
constexpr size_t kMinContextHops = 2000;
constexpr size_t kMinContextRows = 100;
// The peak of a beat is looked for from 10 hops before it to 30 hops after it.
constexpr int64_t kPeakHopsBefore = 10;
constexpr int64_t kPeakHopsAfter = 30;
// Timbre is compared over the second before and the second after each beat.
constexpr double kTimbreSpanSeconds = 1.0;
constexpr double kRowsPerSecond = 25.0;
// Weights of the bass peaks and the full-band peaks (bars) and of the full-band peaks beside the
// timbre change (phrases). Where the kick falls on every beat the bass peaks of the four beats
// differ by the bass line's notes alone, so they weigh no more than the change of chords.
constexpr double kBarBassWeight = 0.5;
constexpr double kBarFullWeight = 0.3;
// The backbeat (a snare or clap on the second and fourth beats) falls on no bar start: the rise
// of the high band on both beats of one parity, beyond its rise on the other two, counts against
// them by this weight.
constexpr double kBarBackbeatWeight = 0.5;
// Weight of the change of pitch classes beside the bass peaks (bars), and the most beats whose
// chords are read (about seven minutes at 140 BPM).
constexpr double kBarHarmonyWeight = 1.0;
constexpr int64_t kMostChordBeats = 1024;
// Below this mean change of pitch classes per beat the chords hold (one chord throughout, or
// drums alone): what changes is noise, which the ratio to its mean would weigh like a chord
// change, so the harmony is left out.
constexpr double kLeastHarmonyMean = 0.03;
constexpr double kPhraseFullWeight = 0.5;
// A phrase most often ends (or begins) on a bar that differs from the bars around it, while the
// one-second change sounds as much where that bar begins as where it ends: a bar standing out
// from the bars either side of it weighs this many times the one-second change at the phrase
// start it marks.
constexpr double kPhraseBarWeight = 8.0;
// A bar standing out opens the phrase when the change where it begins is this many times the
// change where it ends.
constexpr double kSharpOpeningFactor = 2.0;
// Means at or below this carry no emphasis.
constexpr double kTinyMean = 1e-12;
constexpr int kSlots = 16;
constexpr int kBeatsPerBar = 4;

// Largest value of v over [i − before, i + after] (clamped), at least 0.
double peakAround(const std::vector<float>& v, int64_t i) {
    const int64_t last = static_cast<int64_t>(v.size()) - 1;
    double peak = 0.0;
    for (int64_t j = std::max<int64_t>(i - kPeakHopsBefore, 0);
         j <= std::min(i + kPeakHopsAfter, last); ++j)
        peak = std::max(peak, static_cast<double>(v[static_cast<size_t>(j)]));
    return peak;
}

// Mean band energies of feature rows [first, end); zeros for an empty stretch.
std::array<double, 3> meanRows(const std::vector<BandTriple>& rows, int64_t first, int64_t end) {
    std::array<double, 3> mean{0.0, 0.0, 0.0};
    first = std::max<int64_t>(first, 0);
    end = std::min(end, static_cast<int64_t>(rows.size()));
    if (end <= first) return mean;
    for (int64_t r = first; r < end; ++r)
        for (int b = 0; b < 3; ++b) mean[b] += rows[static_cast<size_t>(r)][b];
    for (double& m : mean) m /= static_cast<double>(end - first);
    return mean;
}

// How far the bar before offset o (seconds into the context) differs from the bar after it and
// from the bar before it: the sum of the three bands' differences of their mean energies. 0
// where the three bars do not lie wholly inside the context of `contextSeconds`.
double barStandsOut(const std::vector<BandTriple>& rows, double o, double bar,
                    double contextSeconds) {
    if (o - 2.0 * bar < 0.0 || o + bar > contextSeconds) return 0.0;
    auto row = [](double seconds) {
        return static_cast<int64_t>(std::trunc(seconds * kRowsPerSecond));
    };
    const auto after = meanRows(rows, row(o), row(o + bar));
    const auto last = meanRows(rows, row(o - bar), row(o));
    const auto earlier = meanRows(rows, row(o - 2.0 * bar), row(o - bar));
    double differs = 0.0;
    for (int band = 0; band < 3; ++band)
        differs += std::abs(last[band] - after[band]) + std::abs(last[band] - earlier[band]);
    return differs;
}

// How sharply the high band (snares, claps, hats) rises at the row of offset o: its largest
// log energy over the beat's row and the next against its smallest over the two rows before.
double highBandRise(const std::vector<BandTriple>& rows, double o) {
    const auto r = static_cast<int64_t>(std::trunc(o * kRowsPerSecond));
    if (r < 2 || r + 2 > static_cast<int64_t>(rows.size())) return 0.0;
    const auto at = [&](int64_t i) { return static_cast<double>(rows[static_cast<size_t>(i)][2]); };
    return std::max(0.0, std::max(at(r), at(r + 1)) - std::min(at(r - 2), at(r - 1)));
}

double ratioOrZero(double sum, double mean) {
    return mean > kTinyMean ? sum / mean : 0.0;
}

struct Slot {
    double bass = 0.0;
    double full = 0.0;
    double change = 0.0;
    double harmony = 0.0;
    double barChange = 0.0;
    double crack = 0.0;
    int64_t count = 0;
};

} // namespace

int32_t placeDownbeat(const DownbeatInput& in) {
    const std::vector<float>& low = *in.low;
    const std::vector<float>& full = *in.full;
    const std::vector<BandTriple>& rows = *in.features;
    if (low.size() < kMinContextHops || rows.size() < kMinContextRows) return 0;

    const double b = in.beatSeconds;
    const double firstK = std::ceil((in.contextStart + 1.0 - in.firstBeatSeconds) / b);
    const double lastK = std::floor((in.contextEnd - 1.0 - in.firstBeatSeconds) / b);
    if (!(lastK - firstK + 1.0 >= kSlots)) return 0;

    std::vector<BeatChroma> chromas;
    if (in.channels)
        chromas = beatChromas(*in.channels, in.sampleRate, in.firstBeatSeconds, b,
                              static_cast<int64_t>(firstK),
                              static_cast<int64_t>(std::min(lastK, firstK + kMostChordBeats - 1)));
    std::array<Slot, kSlots> slots{};
    double harmonyTotal = 0.0;
    double bassTotal = 0.0;
    double fullTotal = 0.0;
    double changeTotal = 0.0;
    double barChangeTotal = 0.0;
    double crackTotal = 0.0;
    int64_t beats = 0;
    for (int64_t k = static_cast<int64_t>(firstK); k <= static_cast<int64_t>(lastK); ++k) {
        const double t = in.firstBeatSeconds + static_cast<double>(k) * b;
        const double o = t - in.contextStart;
        const int64_t i = std::llround(o / in.hopSeconds);
        const double bass = peakAround(low, i);
        const double fullPeak = peakAround(full, i);
        const auto before = meanRows(
            rows, static_cast<int64_t>(std::trunc((o - kTimbreSpanSeconds) * kRowsPerSecond)),
            static_cast<int64_t>(std::trunc(o * kRowsPerSecond)));
        const auto after =
            meanRows(rows, static_cast<int64_t>(std::trunc(o * kRowsPerSecond)),
                     static_cast<int64_t>(std::trunc((o + kTimbreSpanSeconds) * kRowsPerSecond)));
        double change = 0.0;
        for (int band = 0; band < 3; ++band) change += std::abs(after[band] - before[band]);
        const double bar = kBeatsPerBar * b;
        const double barChange = barStandsOut(rows, o, bar, in.contextEnd - in.contextStart);
        const double crack = highBandRise(rows, o);

        const double harmony =
            harmonicChange(chromas, static_cast<size_t>(k - static_cast<int64_t>(firstK)));

        Slot& slot = slots[static_cast<size_t>(((k % kSlots) + kSlots) % kSlots)];
        slot.harmony += harmony;
        harmonyTotal += harmony;
        slot.bass += bass;
        slot.full += fullPeak;
        slot.change += change;
        slot.barChange += barChange;
        slot.crack += crack;
        crackTotal += crack;
        barChangeTotal += barChange;
        ++slot.count;
        bassTotal += bass;
        fullTotal += fullPeak;
        changeTotal += change;
        ++beats;
    }

    const double beatCount = static_cast<double>(beats);
    const double bassMean = bassTotal / beatCount;
    const double fullMean = fullTotal / beatCount;
    const double changeMean = changeTotal / beatCount;
    const double barChangeMean = barChangeTotal / beatCount;
    const double crackMean = crackTotal / beatCount;
    const double harmonyMean = harmonyTotal / beatCount;
    const double harmonyWeight = harmonyMean >= kLeastHarmonyMean ? kBarHarmonyWeight : 0.0;

    // Bar position: the beat of four with the most bass emphasis and chord change and the least
    // backbeat.
    std::array<double, kBeatsPerBar> phaseScore{};
    std::array<int64_t, kBeatsPerBar> phaseCount{};
    // The backbeat sounds in every bar: a beat of four carries it as far as the middle of its
    // four places in the phrase does, so that a crash opening each phrase (and the beats it
    // masks after it) counts for nothing.
    std::array<std::array<double, kSlots / kBeatsPerBar>, kBeatsPerBar> cracks{};
    for (int s = 0; s < kSlots; ++s) {
        phaseScore[s % kBeatsPerBar] += kBarBassWeight * ratioOrZero(slots[s].bass, bassMean) +
                                        kBarFullWeight * ratioOrZero(slots[s].full, fullMean) +
                                        harmonyWeight * ratioOrZero(slots[s].harmony, harmonyMean);
        phaseCount[s % kBeatsPerBar] += slots[s].count;
        cracks[s % kBeatsPerBar][s / kBeatsPerBar] =
            slots[s].count > 0
                ? ratioOrZero(slots[s].crack, crackMean) / static_cast<double>(slots[s].count)
                : 0.0;
    }
    std::array<double, kBeatsPerBar> backbeat{};
    for (int phase = 0; phase < kBeatsPerBar; ++phase) {
        auto& c = cracks[phase];
        std::sort(c.begin(), c.end());
        backbeat[phase] = (c[1] + c[2]) / 2.0;
    }
    // A snare or clap on the second and fourth beats marks both beats of one parity alike; an
    // accent of one beat alone (a louder kick on the one, a half-time snare) says nothing here.
    std::array<double, 2> pair{};
    for (int parity = 0; parity < 2; ++parity)
        pair[parity] = std::min(backbeat[parity], backbeat[parity + 2]);
    for (int phase = 0; phase < kBeatsPerBar; ++phase) {
        const double alternating = pair[phase % 2] - pair[1 - phase % 2];
        if (alternating > 0.0)
            phaseScore[phase] -=
                kBarBackbeatWeight * alternating * static_cast<double>(phaseCount[phase]);
    }
    int q = 0;
    for (int phase = 1; phase < kBeatsPerBar; ++phase) {
        if (phaseCount[phase] == 0) continue;
        const double score = phaseScore[phase] / static_cast<double>(phaseCount[phase]);
        const double current =
            phaseScore[q] / static_cast<double>(std::max<int64_t>(phaseCount[q], 1));
        if (score > current) q = phase;
    }

    // Phrase position: the bar start with the largest change of timbre, next to the bar that
    // stands out most. Such a bar most often ends a phrase (a fill, a variation of the groove, a
    // riser); it opens one when it begins far more sharply than it ends (a crash, a new part
    // that settles).
    auto perBeat = [&](int s, double Slot::*field, double mean) {
        const Slot& slot = slots[static_cast<size_t>((s % kSlots + kSlots) % kSlots)];
        return slot.count > 0 ? ratioOrZero(slot.*field, mean) / static_cast<double>(slot.count)
                              : 0.0;
    };
    int downbeat = q;
    double bestScore = -1.0;
    for (int s = q; s < kSlots; s += kBeatsPerBar) {
        if (slots[s].count == 0) continue;
        const double change = perBeat(s, &Slot::change, changeMean);
        double standsOut = perBeat(s, &Slot::barChange, barChangeMean);
        if (change > kSharpOpeningFactor * perBeat(s + kBeatsPerBar, &Slot::change, changeMean))
            standsOut =
                std::max(standsOut, perBeat(s + kBeatsPerBar, &Slot::barChange, barChangeMean));
        const double score = change + kPhraseBarWeight * standsOut +
                             kPhraseFullWeight * perBeat(s, &Slot::full, fullMean);
        if (score > bestScore) {
            bestScore = score;
            downbeat = s;
        }
    }
    return downbeat;
}

} // namespace quillbarrow
