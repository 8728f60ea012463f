#include "scan/tempo_change/tempo_change_detector.h"

#include "analysis/beat_grid.h"
#include "analysis/envelopes.h"
#include "scan/grid/beat_profile.h"
#include "scan/note_text.h"
#include "scan/scan_debug.h"
#include "scan/tempo_change/comb_tempo.h"
#include "scan/worker_threads.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <mutex>

namespace quillbarrow::scan {
namespace {

constexpr double kMinGridWindowSeconds = 8.0; // shorter windows keep the segment tempo
constexpr double kSegmentTolerancePercent = 3.0;
constexpr double kNoHintBpm = 120.0;
constexpr double kNoHintTolerancePercent = 40.0;
constexpr size_t kMinWindowsForChange = 4;
constexpr double kMaxChangeRatio = 0.08;    // larger moves are another track, not a drift
constexpr double kHoldRatio = 0.007;        // the next window must agree this closely
constexpr double kPlaceReachSeconds = 10.0; // sliding grids start this far before window m …
// … and end this far after it: window m + 1 follows the new tempo when that plays in most of
// it, so the change may lie up to the middle of window m + 1.
constexpr double kPlaceReachAfterSeconds = 25.0;
constexpr double kPlaceStepSeconds = 5.0;
constexpr double kPlaceGridSeconds = 10.0;
constexpr double kPlaceTolerancePercent = 1.0;
constexpr double kPlaceBpmMatch = 0.006; // a grid counts within 0.6 % of its hint
constexpr double kStrengthLead = 1.15;   // one grid must beat the other by 15 %
constexpr double kSilenceReachSeconds = 20.0;
constexpr double kSilenceCentreSeconds = 5.0;
// A silence the levels stage is at least this sure of (a second or more, or the signal lost)
// stops the music, and the tempo after it is another start, not a change. The shorter stops
// and breaks of a breakdown leave the deck running, and its change of tempo still counts.
constexpr double kMinStopConfidence = 0.5;
// The list holds no window before the first nor after the last: a change in the opening seconds
// is read into window 0 with the new tempo, and one in the last windows has no window after it
// to hold. The opening and closing seconds, read on their own at this length, stand in.
constexpr double kEdgeSeconds = 15.0;
// The windows' grids may read one steady tempo as two neighbouring values a couple of percent
// apart, so a change is measured again where it was placed: the onset rate of the music before
// it against that after it, each read finely by its harmonic comb (comb_tempo.h) over these
// stretches, clear of the seconds where the change was placed. The comb must read the change
// the windows read, at least as large as the smallest change reported and the same way.
constexpr double kCombBeforeFromSeconds = -22.0; // the music before: place − 22 … place − 2 s
constexpr double kCombBeforeToSeconds = -2.0;
constexpr double kCombAfterFromSeconds = 12.0; // the music after: place + 12 … place + 32 s
constexpr double kCombAfterToSeconds = 32.0;
constexpr double kCombMinSeconds = 6.0; // shorter stretches (the audio's ends) are not read
// The rates the comb tries: from the slower reading of the two to the faster, widened by this
// share either way (the readings themselves may be a couple of percent off).
constexpr double kCombMarginRatio = 0.015;

double placeStrength(const PlanarChannels& channels, uint32_t rate, double from, double to,
                     double hint) {
    const BeatGridEstimate grid =
        estimateBeatGridWithoutDownbeat(channels, rate, from, to, hint, kPlaceTolerancePercent);
    return grid.valid && std::abs(grid.bpm / hint - 1.0) < kPlaceBpmMatch ? grid.strength : 0.0;
}

// Where between window m − 1 and m + 1 the old tempo gives way to the new one: the first 10-s
// grid that follows the new tempo clearly better after one that followed the old one. NaN when
// no grid follows the old tempo before one follows the new.
double turnOfTempo(const PlanarChannels& channels, uint32_t rate, double duration, size_t m,
                   double before, double after) {
    const double windowStart = kTempoWindowSeconds * static_cast<double>(m);
    const double searchEnd =
        std::min(windowStart + kTempoWindowSeconds + kPlaceReachAfterSeconds, duration);
    bool oldSeen = false;
    for (double j = std::max(windowStart - kPlaceReachSeconds, 0.0);
         j + kPlaceGridSeconds <= searchEnd; j += kPlaceStepSeconds) {
        const double from = std::max(j, 0.0);
        const double to = j + kPlaceGridSeconds;
        const double oldStrength = placeStrength(channels, rate, from, to, before);
        const double newStrength = placeStrength(channels, rate, from, to, after);
        if (oldStrength > kStrengthLead * newStrength) oldSeen = true;
        // A deck that opens the mix at the old tempo plays it from its first seconds; an intro
        // that only later reads near it (its parts coming in) is no step.
        else if (m == 0 && j == 0.0)
            return std::nan("");
        if (newStrength > kStrengthLead * oldStrength && oldSeen) return j;
    }
    return std::nan("");
}

// The window tempos, each read as its own tempo or that tempo times a simple ratio, whichever
// gives the sequence the fewest jumps and changes: a beat grid over half-time drums may lock onto
// three quarters or two thirds of the beat in some windows, and the same music read another way
// is no change of tempo, while a change next to it would be lost. A window keeps its own reading
// unless another one holds with a neighbour; a change between two windows counts only between
// readings of one kind, so a new track at another tempo is never read into a small change.
std::vector<double> inOneMetre(const std::vector<double>& windowTempos) {
    static constexpr double kRatios[] = {1.0, 2.0, 0.5, 1.5, 2.0 / 3.0, 4.0 / 3.0, 0.75};
    static constexpr size_t kReadings = std::size(kRatios);
    static constexpr double kOtherReadingCost = 0.01;
    const size_t n = windowTempos.size();
    const auto cost = [&](size_t k, size_t a, size_t b) { // window k − 1 read a, k read b
        const double x = windowTempos[k - 1] * kRatios[a], y = windowTempos[k] * kRatios[b];
        if (!(x > 0.0 && y > 0.0)) return 0.0;
        const double move = std::abs(y / x - 1.0);
        if (move <= kHoldRatio) return 0.0;
        return move <= kMaxChangeRatio && a == b ? 1.0 : 2.0;
    };
    std::vector<std::array<double, kReadings>> total(n);
    std::vector<std::array<size_t, kReadings>> from(n);
    for (size_t b = 0; b < kReadings; ++b) total[0][b] = b == 0 ? 0.0 : kOtherReadingCost;
    for (size_t k = 1; k < n; ++k)
        for (size_t b = 0; b < kReadings; ++b) {
            total[k][b] = std::numeric_limits<double>::infinity();
            for (size_t a = 0; a < kReadings; ++a) {
                const double t = total[k - 1][a] + cost(k, a, b);
                if (t < total[k][b]) total[k][b] = t, from[k][b] = a;
            }
            total[k][b] += b == 0 ? 0.0 : kOtherReadingCost;
        }
    std::vector<double> out(n);
    if (n == 0) return out;
    size_t b = static_cast<size_t>(std::min_element(total[n - 1].begin(), total[n - 1].end()) -
                                   total[n - 1].begin());
    for (size_t k = n; k-- > 0;) {
        out[k] = windowTempos[k] * kRatios[b];
        if (k > 0) b = from[k][b];
    }
    return out;
}

// The window tempos with each slow reading of half-time drums replaced by the tempo that its
// bars follow, so that a change next to such a window is measured between two readings of the
// same beat.
std::vector<double> trueReadings(const PlanarChannels& channels, uint32_t rate,
                                 const std::vector<double>& windowTempos) {
    static constexpr int32_t kEnvelopeWindowHops = 10;
    if (channels.empty() || rate == 0) return windowTempos;
    const int32_t hop = static_cast<int32_t>(std::max<uint32_t>(1, rate / 1000));
    const double u = static_cast<double>(hop) / rate;
    return trueWindowTempos(windowTempos, [&](size_t k, double bpm) {
        const double from = kTempoWindowSeconds * static_cast<double>(k);
        const auto env = lowBandEnvelope(channels, rate, static_cast<int64_t>(from * rate),
                                         static_cast<int64_t>((from + kTempoWindowSeconds) * rate),
                                         hop, kEnvelopeWindowHops, true);
        return trueReading(env, 0, env.size(), bpm, u);
    });
}

// The tempo of the stretch [from, to), read around the raw tempo of the window it lies in and
// scaled as `inOneMetre` scaled that window (`tempo`), within a change's reach; 0 where no grid
// holds.
double edgeReading(const PlanarChannels& channels, uint32_t rate, double from, double to,
                   double rawTempo, double tempo) {
    if (!(rawTempo > 0.0 && tempo > 0.0) || to - from < kEdgeSeconds) return 0.0;
    const BeatGridEstimate grid = estimateBeatGridWithoutDownbeat(
        channels, rate, from, to, rawTempo, kMaxChangeRatio * 100.0);
    return grid.valid ? grid.bpm * (tempo / rawTempo) : 0.0;
}

// Whether the onsets either side of a change placed at `place` keep rates at least `minChange`
// apart, the way from `before` to `after`. Where either side is too short to read, or holds no
// onsets, the windows' reading stands, unless `mustRead`.
bool combReadsChange(const PlanarChannels& channels, uint32_t rate, double place, double before,
                     double after, double minChange, bool mustRead) {
    const double low = std::min(before, after) * (1.0 - kCombMarginRatio);
    const double high = std::max(before, after) * (1.0 + kCombMarginRatio);
    const double was = combTempoOf(channels, rate, place + kCombBeforeFromSeconds,
                                   place + kCombBeforeToSeconds, low, high, kCombMinSeconds);
    const double is = combTempoOf(channels, rate, place + kCombAfterFromSeconds,
                                  place + kCombAfterToSeconds, low, high, kCombMinSeconds);
    if (!(was > 0.0 && is > 0.0)) return !mustRead;
    const double measured = is / was - 1.0;
    if (scanDebug())
        std::fprintf(stderr,
                     "tempo change at %.1f: windows %.2f -> %.2f, comb %.2f -> %.2f (%+.2f %%)\n",
                     place, before, after, was, is, measured * 100.0);
    return measured * (after - before) > 0.0 && std::abs(measured) >= minChange;
}

} // namespace

std::vector<double> runTempoDetector(const PlanarChannels& channels, uint32_t rate,
                                     const std::vector<double>& segmentTempos,
                                     const StageReporter& reporter, size_t workers) {
    const size_t windows = segmentTempos.size();
    std::vector<double> tempos(windows, 0.0);
    if (windows == 0) return tempos;
    const double duration =
        channels.empty() || rate == 0 ? 0.0 : static_cast<double>(channels[0].size()) / rate;
    std::atomic<uint64_t> next{0};
    std::atomic<uint64_t> finished{0};
    std::mutex progressMutex;

    runWorkers(std::min(workers, windows), [&](size_t, const ThreadGroup& group) {
        for (uint64_t i; !group.stopping() && (i = next.fetch_add(1)) < windows;) {
            const double from = kTempoWindowSeconds * static_cast<double>(i);
            const double to = std::min(from + kTempoWindowSeconds, duration);
            const double segment = segmentTempos[i];
            if (to - from < kMinGridWindowSeconds) {
                tempos[i] = segment;
            } else {
                const bool hinted = segment > 0.0;
                const BeatGridEstimate grid = estimateBeatGridWithoutDownbeat(
                    channels, rate, from, to, hinted ? segment : kNoHintBpm,
                    hinted ? kSegmentTolerancePercent : kNoHintTolerancePercent);
                tempos[i] = grid.valid ? grid.bpm : 0.0;
            }
            const uint64_t done = finished.fetch_add(1) + 1;
            if (reporter) {
                std::lock_guard lock(progressMutex);
                reporter(static_cast<double>(done) / static_cast<double>(windows), "tempo");
            }
        }
    });
    return tempos;
}

void findTempoChanges(const PlanarChannels& channels, uint32_t rate,
                      const std::vector<double>& windowTempos, const Options& options,
                      Findings& result, const Findings& levels, size_t workers) {
    const size_t n = windowTempos.size();
    if (n < kMinWindowsForChange) return;
    const std::vector<double> tempos = inOneMetre(trueReadings(channels, rate, windowTempos));
    const double duration =
        channels.empty() || rate == 0 ? 0.0 : static_cast<double>(channels[0].size()) / rate;
    // The rule alone decides which windows hold a change (and which are skipped after one), so
    // the changes can be placed side by side: placing one takes a few dozen beat grids.
    struct Change {
        size_t m;
        double before, after, place;
        bool mustPlace;       // kept only where the sliding grids find the turn
        bool opening = false; // the old tempo heard only in the opening seconds
    };
    std::vector<Change> found;
    const auto isStep = [&](double from, double to) {
        if (!(from > 0.0 && to > 0.0)) return false;
        const double change = std::abs(to / from - 1.0);
        return options.tempoChangeMinPercent / 100.0 <= change && change <= kMaxChangeRatio;
    };
    const auto holds = [](double a, double b) {
        return a > 0.0 && b > 0.0 && std::abs(b / a - 1.0) <= kHoldRatio;
    };
    // A deck whose tempo steps in the opening seconds: window 0 already follows the new tempo
    // with the windows after it, and only those seconds show the old one. One stretch is little
    // to go on (an intro may read another tempo), so the change counts only where the sliding
    // grids see the old tempo give way to the new one.
    // (Each edge costs a beat grid: it is read only where the windows leave it to decide.)
    if (holds(tempos[0], tempos[1]) && holds(tempos[1], tempos[2])) {
        const double opening =
            edgeReading(channels, rate, 0.0, kEdgeSeconds, windowTempos[0], tempos[0]);
        if (isStep(opening, tempos[0])) found.push_back({0, opening, tempos[1], 0.0, true, true});
    }
    // The last windows have none after them to show that the new tempo holds: the closing
    // seconds stand in, and again the sliding grids must find the turn.
    for (size_t m = 1; m + 1 < n;) {
        const bool atEnd = m + 2 == n;
        const double before = tempos[m - 1];
        const double inside = tempos[m];
        const double after = tempos[m + 1];
        const double hold = atEnd ? edgeReading(channels, rate, duration - kEdgeSeconds, duration,
                                                windowTempos[n - 1], tempos[n - 1])
                                  : tempos[m + 2];
        if (!holds(after, hold)) {
            ++m;
            continue;
        }
        // Music that plays after window m the tempo it played before window m - 1, where the two
        // windows between hold neither that tempo nor each other's, never changed: they misread
        // it (a break, a riff across the bar), each its own way, and say nothing of a change. (A
        // fader knocked for two windows plays one tempo in both.)
        if (m >= 2 && !holds(tempos[m - 2], before) && !holds(before, inside) &&
            holds(tempos[m - 2], after)) {
            m += 2;
            continue;
        }
        if (isStep(before, after)) {
            // Window m is not compared; but when it already plays a tempo as far from the one
            // before as a change, and the tempo moves on again into the next window (another
            // track coming in at its own tempo), the change lay before window m: it is the step
            // to window m's tempo, placed around window m - 1. Read as one step to the next
            // track's tempo, it would be placed where that track comes in and give the sum of
            // both moves.
            const bool earlier =
                inside > 0.0 &&
                std::abs(inside / before - 1.0) >= options.tempoChangeMinPercent / 100.0 &&
                (inside - before) * (after - before) > 0.0 &&
                std::abs(after / inside - 1.0) > kHoldRatio;
            if (earlier)
                found.push_back({m - 1, before, inside, 0.0, atEnd});
            else
                found.push_back({m, before, after, 0.0, atEnd});
            m += 3;
            continue;
        }
        // A pitch fader knocked and put back (or knocked again) within a minute: window m plays
        // a tempo of its own, a step away from the one before and from the one after, which
        // holds. One window is little to go on, so both steps count only where the sliding
        // grids see the old tempo give way to the new one.
        if (isStep(before, inside) && isStep(inside, after)) {
            found.push_back({m - 1, before, inside, 0.0, true});
            found.push_back({m, inside, after, 0.0, true});
            m += 3;
            continue;
        }
        ++m;
    }
    std::atomic<size_t> next{0};
    runWorkers(std::min(workers, found.size()), [&](size_t, const ThreadGroup& group) {
        for (size_t k; !group.stopping() && (k = next.fetch_add(1)) < found.size();)
            found[k].place =
                turnOfTempo(channels, rate, duration, found[k].m, found[k].before, found[k].after);
    });

    for (Change& c : found) {
        if (std::isnan(c.place)) {
            if (c.mustPlace) continue;
            c.place = kTempoWindowSeconds * static_cast<double>(c.m) + kTempoWindowSeconds / 2.0;
        }
        const double centre = c.place + kSilenceCentreSeconds;
        const bool nearSilence = std::any_of(levels.begin(), levels.end(), [&](const Finding& f) {
            return f.kind == kSilence && f.confidence >= kMinStopConfidence &&
                   f.start - kSilenceReachSeconds < centre && centre < f.end + kSilenceReachSeconds;
        });
        if (nearSilence) continue;
        // An opening step rests on the few seconds before it alone, where a record's intro may
        // play a tempo of its own: the comb must read those seconds at the old tempo itself.
        if (!combReadsChange(channels, rate, c.place, c.before, c.after,
                             options.tempoChangeMinPercent / 100.0, c.opening))
            continue;
        const double r = c.after / c.before;
        result.push_back({kTempoChange, c.place, c.place + kPlaceGridSeconds,
                          std::min(0.5 + 20.0 * std::abs(r - 1.0), 1.0),
                          formatNote(96, "%.1f → %.1f BPM (%+.1f %%), holding", c.before, c.after,
                                     (r - 1.0) * 100.0)});
    }
}

} // namespace quillbarrow::scan
