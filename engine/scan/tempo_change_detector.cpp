#include "scan/tempo_change_detector.h"

#include "analysis/beat_grid.h"
#include "scan/note_text.h"
#include "scan/worker_threads.h"

#include <algorithm>
#include <atomic>
#include <cmath>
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

double placeStrength(const PlanarChannels& channels, uint32_t rate, double from, double to,
                     double hint) {
    const BeatGridEstimate grid =
        estimateBeatGridWithoutDownbeat(channels, rate, from, to, hint, kPlaceTolerancePercent);
    return grid.valid && std::abs(grid.bpm / hint - 1.0) < kPlaceBpmMatch ? grid.strength : 0.0;
}

// Where between window m − 1 and m + 1 the old tempo gives way to the new one: the first 10-s
// grid that follows the new tempo clearly better after one that followed the old one.
double placeChange(const PlanarChannels& channels, uint32_t rate, double duration, size_t m,
                   double before, double after) {
    const double windowStart = kTempoWindowSeconds * static_cast<double>(m);
    const double searchEnd =
        std::min(windowStart + kTempoWindowSeconds + kPlaceReachAfterSeconds, duration);
    bool oldSeen = false;
    for (double j = windowStart - kPlaceReachSeconds; j + kPlaceGridSeconds <= searchEnd;
         j += kPlaceStepSeconds) {
        const double from = std::max(j, 0.0);
        const double to = j + kPlaceGridSeconds;
        const double oldStrength = placeStrength(channels, rate, from, to, before);
        const double newStrength = placeStrength(channels, rate, from, to, after);
        if (oldStrength > kStrengthLead * newStrength) oldSeen = true;
        if (newStrength > kStrengthLead * oldStrength && oldSeen) return j;
    }
    return windowStart + kTempoWindowSeconds / 2.0;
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
    const double duration =
        channels.empty() || rate == 0 ? 0.0 : static_cast<double>(channels[0].size()) / rate;
    // The rule alone decides which windows hold a change (and which are skipped after one), so
    // the changes can be placed side by side: placing one takes a few dozen beat grids.
    struct Change {
        size_t m;
        double before, after, place;
    };
    std::vector<Change> found;
    for (size_t m = 1; m + 2 < n;) {
        const double before = windowTempos[m - 1];
        const double after = windowTempos[m + 1];
        const double hold = windowTempos[m + 2];
        const double change = std::abs(after / before - 1.0);
        if (!(before > 0.0 && after > 0.0 && hold > 0.0) ||
            !(options.tempoChangeMinPercent / 100.0 <= change && change <= kMaxChangeRatio) ||
            !(std::abs(hold / after - 1.0) <= kHoldRatio)) {
            ++m;
            continue;
        }
        // Window m is not compared; but when it already plays a tempo as far from the one before
        // as a change, and the tempo moves on again into the next window (another track coming
        // in at its own tempo), the change lay before window m: it is the step to window m's
        // tempo, placed around window m - 1. Read as one step to the next track's tempo, it would
        // be placed where that track comes in and give the sum of both moves.
        const double inside = windowTempos[m];
        const bool earlier =
            inside > 0.0 &&
            std::abs(inside / before - 1.0) >= options.tempoChangeMinPercent / 100.0 &&
            (inside - before) * (after - before) > 0.0 &&
            std::abs(after / inside - 1.0) > kHoldRatio;
        if (earlier)
            found.push_back({m - 1, before, inside, 0.0});
        else
            found.push_back({m, before, after, 0.0});
        m += 3;
    }
    std::atomic<size_t> next{0};
    runWorkers(std::min(workers, found.size()), [&](size_t, const ThreadGroup& group) {
        for (size_t k; !group.stopping() && (k = next.fetch_add(1)) < found.size();)
            found[k].place =
                placeChange(channels, rate, duration, found[k].m, found[k].before, found[k].after);
    });

    for (const Change& c : found) {
        const double centre = c.place + kSilenceCentreSeconds;
        const bool nearSilence = std::any_of(levels.begin(), levels.end(), [&](const Finding& f) {
            return f.kind == kSilence && f.start - kSilenceReachSeconds < centre &&
                   centre < f.end + kSilenceReachSeconds;
        });
        if (nearSilence) continue;
        const double r = c.after / c.before;
        result.push_back({kTempoChange, c.place, c.place + kPlaceGridSeconds,
                          std::min(0.5 + 20.0 * std::abs(r - 1.0), 1.0),
                          formatNote(96, "%.1f → %.1f BPM (%+.1f %%), holding", c.before, c.after,
                                     (r - 1.0) * 100.0)});
    }
}

} // namespace quillbarrow::scan
