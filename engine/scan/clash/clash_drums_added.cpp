#include "scan/clash/clash_drums_added.h"

#include "scan/clash/clash_added_edges.h"
#include "scan/clash/clash_added_groups.h"
#include "scan/clash/clash_added_rises.h"
#include "scan/clash/clash_finding.h"
#include "scan/clash/clash_hits.h"
#include "scan/clash/clash_phases.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <optional>
#include <span>

namespace quillbarrow::scan {
namespace {

// Rises over 5 ms keep apart hits 15 ms apart, which the clash envelope's 30 ms merge.
constexpr double kRiseSeconds = 0.005;
// 64 bins of a beat: 5.5 ms at 170 BPM, 10 ms at 90 BPM, so that hits 15–30 ms apart fall in
// phases of their own.
constexpr int kBins = 64;
constexpr int kSixteenthBins = kBins / 4;
constexpr int kPhaseReach = 1;   // a phase is a bin and its neighbours
constexpr int kSideReach = 1;    // a side's hits count this many bins round the phase
constexpr int kMaxAlignBins = 2; // a side's fold is lined up on the window's within this
constexpr double kSideSeconds = 16.0;
constexpr double kGapSeconds = 4.0;
constexpr double kMinSideSeconds = 8.0;
constexpr int kSidesEachWay = 2;
// The near side carries the window's phase on when it holds this share of what the window holds.
constexpr double kCarriedShare = 0.5;
constexpr double kPeakFactor = 3.0; // peaks rise above this many times the stretch's mean
// A beat's hit counts toward a phase's recurrence when it reaches this share of the window's
// loud hits (the 90th percentile of its peaks).
constexpr double kLevelShare = 0.3;
constexpr double kLoudQuantile = 0.9;
constexpr double kMinRecurrence = 0.5;
// Each side's fold, lined up, correlates with the window's at least this much: the same music
// on the same grid. A side across a tempo change, a moved grid or a breakdown folds otherwise.
constexpr double kMinSideMatch = 0.3;
// Measured over generated mixes of eight styles: windows inside drums laid over
// a track mostly hold 0.08–0.26 of their weight in a phase both sides lack, ordinary windows
// under 0.04 (95 % under 0.05).
constexpr double kMinExcess = 0.07;
constexpr size_t kMinRunWindows = 2;
// A fainter phase counts over a longer run that one clear window holds up: drums faded in under
// a track whose own hats crowd the high band (trap, dubstep, hip-hop) stand 0.05–0.07 above the
// sides window after window, where the phases ordinary windows add come and go (and a run of
// faint windows alone, as busy hats of a recording give, is the music's own).
constexpr double kMinFaintExcess = 0.05;
constexpr size_t kMinFaintRunWindows = 3;
// A run this long standing this far above the sides on average is drums heard apart, whatever
// the coarse fold of the grid across it reads: its bins hold the added hits and the track's own
// a few milliseconds away together.
constexpr double kClearExcess = 0.06;
constexpr size_t kMinClearRunWindows = 3;
// The added phase lies at least this many bins off the sixteenths of each side's fullest phase.
constexpr int kMinOffSixteenth = 2;
// Leaving out the bins within kMaskReach of the added phase's sixteenths, each side matches the
// window at least this much better. Measured over generated mixes: 0.1 to 0.5 better where drums
// were laid over a track, at most 0.03 better across breakdowns, fills and intros.
constexpr int kMaskReach = 2;
constexpr double kMinRestGain = 0.1;
// The added phase of consecutive windows stays within this many bins of where it was, counted
// on a sixteenth: a kit strikes its sixteenths alike, and which of them stands out most may
// change from one window to the next.
constexpr int kSameBin = 2;

constexpr double kTailSeconds = 28.0;
// How far from a window the rises are read: its sides reach 36 s out each way (a gap and two
// sides), and the edges of its run or group addedEdges' reach. The rises are read and let go a
// little past those.
constexpr double kWindowReach = kGapSeconds + kSidesEachWay * kSideSeconds;
constexpr double kEdgeReach = kAddedEdgesReach;
constexpr double kStreamMargin = 2.0;
// Sample-exact replays of one recording over 1, 2, 4 or 8 beats (as the phase windows' loop test
// reads them: two decks repeat 30 % of their peaks at most).
constexpr std::array<double, 4> kReplayBeats{1.0, 2.0, 4.0, 8.0};
constexpr double kReplayShare = 0.75;

int wrap(int b) {
    return ((b % kBins) + kBins) % kBins;
}

int fineBin(double position, double beat) {
    return wrap(static_cast<int>(std::floor(kBins * std::fmod(position, beat) / beat)));
}

struct Fold {
    std::array<double, kBins> share{};      // onset peak weight per bin, share of the total
    std::array<double, kBins> recurrence{}; // share of the beats with a loud enough peak there
    bool read = false;
};

std::vector<OnsetPeak> peaksOf(std::span<const float> rises, size_t first, size_t end) {
    std::vector<OnsetPeak> peaks;
    stretchPeaks(rises, first, end, peaks);
    return peaks;
}

Fold foldOf(const std::vector<OnsetPeak>& peaks, size_t first, size_t end, double beat,
            double level) {
    Fold f;
    double total = 0.0;
    for (const OnsetPeak& p : peaks) {
        f.share[static_cast<size_t>(fineBin(p.position, beat))] += p.value;
        total += p.value;
    }
    if (!(total > 0.0) || end <= first) return f;
    for (double& s : f.share) s /= total;
    const double firstBeat = std::floor(static_cast<double>(first) / beat);
    const auto beats =
        static_cast<size_t>(std::floor(static_cast<double>(end) / beat) - firstBeat) + 1;
    std::vector<std::array<bool, kBins>> struck(beats);
    for (auto& s : struck) s.fill(false);
    for (const OnsetPeak& p : peaks) {
        if (p.value < level) continue;
        const auto n =
            static_cast<size_t>(std::max(0.0, std::floor(p.position / beat) - firstBeat));
        if (n < beats) struck[n][static_cast<size_t>(fineBin(p.position, beat))] = true;
    }
    for (const auto& s : struck)
        for (int b = 0; b < kBins; ++b)
            f.recurrence[static_cast<size_t>(b)] += s[static_cast<size_t>(b)];
    for (double& r : f.recurrence) r /= static_cast<double>(beats);
    f.read = true;
    return f;
}

double phaseOf(const std::array<double, kBins>& v, int centre, int reach) {
    double sum = 0.0;
    for (int d = -reach; d <= reach; ++d) sum += v[static_cast<size_t>(wrap(centre + d))];
    return sum;
}

// Whether bin `b` lies farther than kMaskReach from the sixteenths of `bin`.
bool offSixteenthsOf(int b, int bin) {
    return circularDistance(wrap(b - bin) % kSixteenthBins, 0, kSixteenthBins) > kMaskReach;
}

// The correlation of `a` and `b` over the bins `kept` holds; 0 with fewer than two of them.
double correlationOver(const std::array<double, kBins>& a, const std::array<double, kBins>& b,
                       const std::array<bool, kBins>& kept) {
    int n = 0;
    double ma = 0.0, mb = 0.0;
    for (size_t k = 0; k < kBins; ++k)
        if (kept[k]) ma += a[k], mb += b[k], ++n;
    if (n < 2) return 0.0;
    ma /= n, mb /= n;
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (size_t k = 0; k < kBins; ++k) {
        if (!kept[k]) continue;
        ab += (a[k] - ma) * (b[k] - mb);
        aa += (a[k] - ma) * (a[k] - ma);
        bb += (b[k] - mb) * (b[k] - mb);
    }
    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : 0.0;
}

double correlation(const std::array<double, kBins>& a, const std::array<double, kBins>& b) {
    std::array<bool, kBins> all;
    all.fill(true);
    return correlationOver(a, b, all);
}

// The correlation of `a` and `b` over the bins off the sixteenths of `bin`: bins left out of
// both would agree for nothing.
double correlationOff(const std::array<double, kBins>& a, const std::array<double, kBins>& b,
                      int bin) {
    std::array<bool, kBins> kept{};
    for (int k = 0; k < kBins; ++k) kept[static_cast<size_t>(k)] = offSixteenthsOf(k, bin);
    return correlationOver(a, b, kept);
}

// `side` moved by the shift within kMaxAlignBins that lines it up best on `window`.
std::array<double, kBins> linedUp(const std::array<double, kBins>& window,
                                  const std::array<double, kBins>& side) {
    int best = 0;
    double bestDot = -1.0;
    for (int shift = -kMaxAlignBins; shift <= kMaxAlignBins; ++shift) {
        double dot = 0.0;
        for (int b = 0; b < kBins; ++b)
            dot += window[static_cast<size_t>(b)] * side[static_cast<size_t>(wrap(b - shift))];
        if (dot > bestDot) bestDot = dot, best = shift;
    }
    std::array<double, kBins> moved{};
    for (int b = 0; b < kBins; ++b)
        moved[static_cast<size_t>(b)] = side[static_cast<size_t>(wrap(b - best))];
    return moved;
}

// A fold without the bins within kMaskReach of the sixteenths of `bin`.
std::array<double, kBins> masked(std::array<double, kBins> fold, int bin) {
    for (int b = 0; b < kBins; ++b)
        if (!offSixteenthsOf(b, bin)) fold[static_cast<size_t>(b)] = 0.0;
    return fold;
}

// The onset weight per bin of [first, end) folded on `beat`; nothing when the stretch holds no
// hit. The stretch's peaks are read once when `kept` is given.
std::optional<std::array<double, kBins>> sideShare(std::span<const float> rises, size_t first,
                                                   size_t end, double beat, AddedSidePeaks* kept) {
    std::vector<OnsetPeak> own;
    const std::vector<OnsetPeak>* peaks = &own;
    if (kept) {
        const auto key = std::make_pair(first, end);
        auto it = kept->peaks.find(key);
        if (it == kept->peaks.end())
            it = kept->peaks.emplace(key, peaksOf(rises, first, end)).first;
        peaks = &it->second;
    } else {
        own = peaksOf(rises, first, end);
    }
    const Fold side = foldOf(*peaks, first, end, beat, 0.0);
    if (!side.read) return std::nullopt;
    return side.share;
}

int32_t addedRiseHops(uint32_t rate, int32_t hop) {
    const double u = static_cast<double>(hop) / rate;
    return std::max<int32_t>(1, static_cast<int32_t>(std::lround(kRiseSeconds / u)));
}

bool replaysOneRecording(const std::vector<float>& env, size_t first, size_t end, double beat) {
    std::vector<OnsetPeak> peaks;
    stretchPeaks(env, first, end, peaks);
    return std::any_of(kReplayBeats.begin(), kReplayBeats.end(), [&](double beats) {
        return repeatedShare(env, peaks, first, end, beats * beat) >= kReplayShare;
    });
}

} // namespace

AddedTrain addedTrain(std::span<const float> rises, size_t first, size_t end, double beat, double u,
                      AddedSidePeaks* kept) {
    AddedTrain out;
    end = std::min(end, rises.size());
    if (!(beat > 1.0) || !(u > 0.0) || end <= first + 2) return out;
    const auto windowPeaks = peaksOf(rises, first, end);
    if (windowPeaks.empty()) return out;
    std::vector<double> values;
    for (const OnsetPeak& p : windowPeaks) values.push_back(p.value);
    std::sort(values.begin(), values.end());
    const double level =
        kLevelShare *
        values[static_cast<size_t>(kLoudQuantile * static_cast<double>(values.size() - 1))];
    const Fold window = foldOf(windowPeaks, first, end, beat, level);

    const double length = static_cast<double>(rises.size()) * u;
    const double start = static_cast<double>(first) * u, stop = static_cast<double>(end) * u;
    // Each way, the music next to the window and the music a side further out. Drums laid over
    // the track for longer than the window and its gaps still sound in the near side; the far
    // side shows what the track plays without them.
    struct Side {
        std::array<double, kBins> fold{};
        bool far = false;
        std::array<bool, kSixteenthBins> matches{}; // a far side's match, per place in a sixteenth
    };
    std::array<std::vector<Side>, 2> ways;
    for (int way = 0; way < 2; ++way) {
        for (int k = 0; k < kSidesEachWay; ++k) {
            const double reach = kGapSeconds + k * kSideSeconds;
            const double from = way == 0 ? start - reach - kSideSeconds : stop + reach;
            // On a grid of 10 ms, so that the windows 4 s apart share their sides' folds.
            const double a = std::round(std::max(0.0, from) * 100.0) / 100.0;
            const double z = std::round(std::min(length, from + kSideSeconds) * 100.0) / 100.0;
            if (z - a < kMinSideSeconds) break;
            const auto f = static_cast<size_t>(a / u), e = static_cast<size_t>(z / u);
            const auto share = sideShare(rises, f, e, beat, kept);
            if (!share) {
                if (k == 0) return out;
                break;
            }
            const auto moved = linedUp(window.share, *share);
            if (k == 0 && correlation(window.share, moved) < kMinSideMatch) return out;
            Side side{moved, k > 0, {}};
            // A far side counts for a phase where, leaving out the phase's sixteenths, it is
            // the window's music.
            if (side.far)
                for (int c = 0; c < kSixteenthBins; ++c)
                    side.matches[static_cast<size_t>(c)] =
                        correlationOff(window.share, moved, c) >= kMinSideMatch;
            ways[static_cast<size_t>(way)].push_back(side);
        }
    }
    if (ways[0].empty() && ways[1].empty()) return out;
    // What a side holds round a phase: its fullest phase within kSideReach bins.
    const auto heldBy = [&](const Side& side, int c) {
        double held = 0.0;
        for (int d = -kSideReach; d <= kSideReach; ++d)
            held = std::max(held, phaseOf(side.fold, c + d, kPhaseReach));
        return held;
    };
    // Each way, the side the window is judged against for phase `c`: the near side, unless it
    // carries the phase on (the drums sound there too) and the far side holds less of it.
    const auto leastOf = [&](const std::vector<Side>& sides, int c) -> const Side* {
        if (sides.empty()) return nullptr;
        const Side* least = &sides.front();
        const double carried = kCarriedShare * phaseOf(window.share, c, kPhaseReach);
        if (heldBy(*least, c) < carried) return least;
        for (const Side& side : sides)
            if (side.far && side.matches[static_cast<size_t>(c % kSixteenthBins)] &&
                heldBy(side, c) < heldBy(*least, c))
                least = &side;
        return least;
    };
    // The sides phase `c` is judged against, each way.
    const auto sidesFor = [&](int c) {
        std::vector<const Side*> sides;
        for (const auto& way : ways)
            if (const Side* side = leastOf(way, c)) sides.push_back(side);
        return sides;
    };
    // The track's own hits, a fill's too, fall on the sixteenths of its fullest phase either
    // side; drums dropped in by ear land off them.
    const auto offTheSidesSixteenths = [&](const std::vector<const Side*>& sides, int c) {
        for (const Side* side : sides) {
            int main = 0;
            for (int b = 1; b < kBins; ++b)
                if (phaseOf(side->fold, b, kPhaseReach) > phaseOf(side->fold, main, kPhaseReach))
                    main = b;
            if (circularDistance(wrap(c - main) % kSixteenthBins, 0, kSixteenthBins) <
                kMinOffSixteenth)
                return false;
        }
        return true;
    };
    // Left out, the added phase's sixteenths take with them what set the window apart from the
    // music either side: the rest is that music. A breakdown, a fill or a loop changes more.
    const auto restIsTheSides = [&](const std::vector<const Side*>& sides, int c) {
        const auto rest = masked(window.share, c);
        for (const Side* side : sides)
            if (correlation(rest, masked(side->fold, c)) - correlation(window.share, side->fold) <
                kMinRestGain)
                return false;
        return true;
    };
    std::array<double, kBins> excess;
    excess.fill(-1.0);
    for (int c = 0; c < kBins; ++c) {
        if (std::min(1.0, phaseOf(window.recurrence, c, kPhaseReach)) < kMinRecurrence) continue;
        double held = 0.0;
        for (const auto& sides : ways)
            if (const Side* side = leastOf(sides, c)) held = std::max(held, heldBy(*side, c));
        excess[static_cast<size_t>(c)] = phaseOf(window.share, c, kPhaseReach) - held;
    }
    // The fullest phase that passes; a phase on the track's sixteenths that stands out more (an
    // accent of the track's own) does not hide drums laid off them. Phases too faint to count
    // are not weighed.
    std::array<int, kBins> order;
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return excess[static_cast<size_t>(a)] > excess[static_cast<size_t>(b)];
    });
    for (const int c : order) {
        const double e = excess[static_cast<size_t>(c)];
        if (!(e >= kMinFaintExcess)) break;
        const auto sides = sidesFor(c);
        if (offTheSidesSixteenths(sides, c) && restIsTheSides(sides, c)) return {e, c};
    }
    return out;
}

std::vector<float> addedDrumRises(std::span<const float> mono, uint32_t rate, int32_t hop) {
    if (rate == 0 || hop < 1) return {};
    return highBandRises(mono, rate, hop, addedRiseHops(rate, hop));
}

AddedRun addedRunOf(const std::vector<AddedWindow>& run) {
    // A run two clear windows hold up is reported over those windows (the faint ones at its
    // edges are the kit fading in or out, or the music next to it); a longer faint run that one
    // clear window holds up, over all of it.
    const auto clear = [](const AddedWindow& w) { return w.excess >= kMinExcess; };
    const auto clearWindows = static_cast<size_t>(std::count_if(run.begin(), run.end(), clear));
    auto first = run.begin(), last = run.end();
    if (clearWindows >= kMinRunWindows) {
        first = std::find_if(run.begin(), run.end(), clear);
        last = std::find_if(run.rbegin(), run.rend(), clear).base();
    } else if (clearWindows == 0 || run.size() < kMinFaintRunWindows) {
        return {};
    }
    AddedRun out{first->start, std::prev(last)->start + kClashWindowSeconds, true, false};
    double sum = 0.0;
    for (auto it = first; it != last; ++it) sum += it->excess;
    const auto windows = static_cast<size_t>(last - first);
    out.heardApart =
        windows >= kMinClearRunWindows && sum / static_cast<double>(windows) >= kClearExcess;
    return out;
}

void addAddedDrumTrains(std::span<const float> mono, uint32_t rate, int32_t hop,
                        const std::vector<float>& clashEnvelope,
                        const std::vector<double>& windowTempos, double firstWindow,
                        Findings& findings, const std::vector<float>* readRises,
                        std::vector<std::pair<double, double>>* heardApart,
                        const std::function<bool()>& envelopeReady) {
    if (rate == 0 || hop < 1) return;
    const double u = static_cast<double>(hop) / rate;
    const double duration = static_cast<double>(mono.size()) / rate;
    if (duration < firstWindow + kTailSeconds + kClashWindowSeconds) return;
    // Read here, a little ahead of the windows, rather than all at once: the windows, their
    // sides and the stretches a run is judged on lie within a minute and a half of one another,
    // and only the passed windows are read again (their runs and groups) once passed.
    std::optional<HighBandRiseStream> stream;
    if (!readRises) stream.emplace(mono, rate, hop, addedRiseHops(rate, hop));
    const std::span<const float> rises =
        readRises ? std::span<const float>(*readRises) : stream->values();
    if (rises.empty()) return;
    std::vector<std::pair<size_t, size_t>> keep; // what the passed windows may read again
    size_t keepAt = 0, letGoTo = 0;
    const auto valueAt = [&](double seconds) {
        return static_cast<size_t>(std::max(0.0, std::floor(seconds / u)));
    };
    // Hands back the values before `end` no passed window reads again.
    const auto letGoBefore = [&](size_t end) {
        while (stream && letGoTo < end) {
            while (keepAt < keep.size() && keep[keepAt].second <= letGoTo) ++keepAt;
            if (keepAt < keep.size() && keep[keepAt].first <= letGoTo) {
                letGoTo = keep[keepAt].second;
                continue;
            }
            const size_t to = keepAt < keep.size() ? std::min(end, keep[keepAt].first) : end;
            stream->letGo(letGoTo, to);
            letGoTo = to;
        }
    };
    struct Flagged {
        double start = 0.0;
        double position = 0.0; // where a hit of the added phase falls, in envelope values
        double excess = 0.0;
        double beat = 0.0;
    };
    std::vector<Flagged> run;
    std::vector<PassedAdded> passed;
    std::vector<Flagged> phases; // each passed window, in order
    double lastPassed = -1.0;    // where a hit of the last passed window's phase falls
    std::vector<std::pair<double, double>> reportedRuns;
    AddedSidePeaks kept;
    bool envelopeKnown = false; // whether envelopeReady has been asked (and said yes)
    // Whether the phase of the clearest of `windows` comes and goes over [start, end).
    const auto comesAndGoes = [&](std::span<const Flagged> windows, double start, double end) {
        const auto clearest = std::max_element(
            windows.begin(), windows.end(),
            [](const Flagged& a, const Flagged& b) { return a.excess < b.excess; });
        return addedComesAndGoes(
            addedEdges(rises, u, start, end, clearest->beat, clearest->position));
    };
    const auto report = [&](const AddedRun& reported) {
        findings.push_back(clashOver(reported.start, reported.end));
        if (heardApart && reported.heardApart)
            heardApart->emplace_back(reported.start, reported.end);
    };
    const auto close = [&] {
        std::vector<AddedWindow> windows;
        for (const Flagged& f : run) windows.push_back({f.start, f.excess});
        AddedRun reported = addedRunOf(windows);
        if (reported.reported) {
            reported.heardApart =
                reported.heardApart || comesAndGoes(run, reported.start, reported.end);
            reportedRuns.emplace_back(reported.start, reported.end);
            report(reported);
        }
        run.clear();
    };
    for (double t = firstWindow; t + kTailSeconds < duration; t += kClashWindowStepSeconds) {
        if (stream) {
            stream->readTo(valueAt(t + kClashWindowSeconds + kWindowReach + kStreamMargin) + 1);
            letGoBefore(valueAt(t - kWindowReach - kStreamMargin));
        }
        // Sides end at least 4 s before the window: none read before that is read again.
        const auto gone =
            static_cast<size_t>(std::max(0.0, (t - 2 * kSideSeconds - kGapSeconds - 1.0) / u));
        while (!kept.peaks.empty() && kept.peaks.begin()->first.first < gone)
            kept.peaks.erase(kept.peaks.begin());
        const double tempo = windowTempoAt(windowTempos, t);
        bool flagged = false, sameBin = false, samePlace = false;
        Flagged window{t, 0.0, 0.0, 0.0};
        if (tempo > 0.0) {
            const auto first = static_cast<size_t>(std::floor(t / u));
            const auto end = static_cast<size_t>(std::floor((t + kClashWindowSeconds) / u));
            const double beat = 60.0 / tempo / u;
            const AddedTrain train = addedTrain(rises, first, end, beat, u, &kept);
            if (train.excess >= kMinFaintExcess && !envelopeKnown) {
                // No finding was made before the envelope was first needed.
                if (envelopeReady && !envelopeReady()) return;
                envelopeKnown = true;
            }
            flagged = train.excess >= kMinFaintExcess &&
                      !replaysOneRecording(clashEnvelope, first,
                                           std::min(end, clashEnvelope.size()), beat);
            window.excess = train.excess;
            window.beat = beat;
            window.position =
                (std::floor(static_cast<double>(first) / beat) + (train.bin + 0.5) / kBins) * beat;
            // The phase before is compared where its hits fall: the folds count beats from the
            // start of the audio, so tempos read 0.01 % apart put one phase in bins far apart.
            const auto samePlaceAs = [&](double position) {
                return circularDistance(fineBin(position, beat) % kSixteenthBins,
                                        train.bin % kSixteenthBins, kSixteenthBins) <= kSameBin;
            };
            sameBin = !run.empty() && samePlaceAs(run.back().position);
            samePlace = lastPassed >= 0.0 && samePlaceAs(lastPassed);
        }
        if (!flagged || (!run.empty() && !sameBin)) close();
        if (flagged) {
            // Its run and its group read it again with the 12 s either side (addedEdges).
            keep.emplace_back(valueAt(t - kEdgeReach - kStreamMargin),
                              valueAt(t + kClashWindowSeconds + kEdgeReach + kStreamMargin) + 1);
            passed.push_back({t, window.excess, samePlace});
            phases.push_back(window);
            lastPassed = window.position;
            run.push_back(window);
        }
    }
    if (stream) stream->readTo(rises.size());
    close();
    // A window that misses the phase between two that hold it on one place does not end the run.
    size_t at = 0;
    for (const auto& group : addedGroupsOf(passed)) {
        const std::span<const Flagged> windows(phases.data() + at, group.size());
        at += group.size();
        const AddedRun reported = addedGroupRunOf(group, [&](double start, double end) {
            // A run reported already is not read again.
            return !clashMeetsAny(clashOver(start, end), reportedRuns) &&
                   comesAndGoes(windows, start, end);
        });
        if (reported.reported &&
            !clashMeetsAny(clashOver(reported.start, reported.end), reportedRuns))
            report(reported);
    }
}

} // namespace quillbarrow::scan
