/*
 * Finds stretches where kicks fall on two phases of the beat at once and reports them as findings.
 * Kick onsets of the first channel are folded at the local tempo, window by window, and windows
 * with two well-filled phases are marked. Each run of marked windows is then compared with the
 * audio on either side of it, which can clear the mark again. Windows still marked are joined into
 * runs, and those that last long enough become findings.
 */
#include "scan/beat_clash/beat_clash_detector.h"

#include "scan/note_text.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::scan {
namespace {

using namespace clashrules;

// Windows [first, last] read two phases in a row: each keeps its clash only where neither side
// of the run plays its second phase.
void judgeAgainstSides(std::vector<ClashWindowReading>& windows, size_t first, size_t last,
                       const std::vector<KickOnset>& kicks, const std::vector<double>& windowTempos,
                       double duration, const ClashGates& gates) {
    const double start = windows[first].start, end = windows[last].start + kWindowSeconds;
    const KickPhases before = readClashSide(kicks, windowTempos, start, true, duration, gates);
    const KickPhases after = readClashSide(kicks, windowTempos, end, false, duration, gates);
    for (size_t k = first; k <= last; ++k) {
        // Both sides are read once for the run, but each window brings its own second-phase
        // offset, so some windows of a run can keep their clash while others lose it.
        const int offset = windows[k].phases.offset;
        // Each deck alone kicks on its own beat: where a side holds no steady kick (an intro, a
        // breakdown, a sparse section, the audio's edge), nothing says two decks meet in the run,
        // and a record's own burst of kicks reads as two places. Precision first: no clash.
        const auto steady = [&](const KickPhases& side) {
            return side.read && side.mainOccupancy >= gates.steadyOccupancy &&
                   sideOccupancy(side, offset) < gates.sideOccupancy;
        };
        windows[k].clashing = steady(before) && steady(after);
    }
}

} // namespace

KickPhases readClashSide(const std::vector<KickOnset>& kicks,
                         const std::vector<double>& windowTempos, double runEdge, bool before,
                         double duration, const ClashGates& gates) {
    const double length = kSideFarSeconds - kSideNearSeconds;
    double from = before ? runEdge - kSideFarSeconds : runEdge + kSideNearSeconds;
    double to = from + length;
    // Near the start of the audio the gap to the run is given up to keep as much length as
    // possible, though never reaching into the run. With distances of, say, 2 s and 10 s and a run
    // edge at 5 s, −5 to 3 becomes 0 to 5.
    if (from < 0.0) from = 0.0, to = std::min(runEdge, length);
    // The mirror case at the end of the audio. A run edge beyond the end leaves `to` below `from`,
    // which the length check then turns away.
    if (to > duration) to = duration, from = std::max(runEdge, duration - length);
    if (to - from < kMinSideSeconds) return {};
    return foldKicks(kicksWithin(kicks, from, to, gates.floorDb, gates.minAttackDb),
                     windowTempoAt(windowTempos, (from + to) / 2.0), from, to);
}

std::vector<ClashWindowReading> readClashWindows(const std::vector<KickOnset>& kicks,
                                                 double duration,
                                                 const std::vector<double>& windowTempos,
                                                 const ClashGates& gates) {
    std::vector<ClashWindowReading> windows;
    if (!(duration > kMinAudioSeconds) || windowTempos.empty()) return windows;
    // The first window is read even when the tail condition fails for it; later ones need that
    // much audio left after their start.
    for (double t = kFirstWindowSeconds; t == kFirstWindowSeconds || t + kTailSeconds < duration;
         t += kWindowStepSeconds) {
        ClashWindowReading w;
        w.start = t;
        const double bpm = windowTempoAt(windowTempos, t);
        // A window without a tempo is still added, unfolded, so that the list stays evenly spaced
        // in time; run lengths are counted in windows.
        if (bpm > 0.0)
            w.phases = foldKicks(
                kicksWithin(kicks, t, t + kWindowSeconds, gates.floorDb, gates.minAttackDb), bpm, t,
                t + kWindowSeconds);
        w.twoPhases = w.phases.read && w.phases.mainOccupancy >= gates.minOccupancy &&
                      w.phases.secondOccupancy >= gates.minOccupancy;
        // This stands as the final answer when the side check is switched off.
        w.clashing = w.twoPhases;
        windows.push_back(w);
    }
    for (size_t k = 0; k < windows.size();) {
        if (!gates.sides || !windows[k].twoPhases) {
            ++k;
            continue;
        }
        // The run is taken at its full extent before judging, since a side read next to a single
        // window would overlap its two-phase neighbours. Judging changes only `clashing`, so the
        // `twoPhases` marks that bound the runs stay as they were.
        size_t last = k;
        while (last + 1 < windows.size() && windows[last + 1].twoPhases) ++last;
        judgeAgainstSides(windows, k, last, kicks, windowTempos, duration, gates);
        k = last + 1;
    }
    return windows;
}

// Ends the run at x and resets it whether or not it was reported; a negative start means no run is
// open. The minimum length and the confidence go by the number of windows, while the note gives
// the time from start to x.
void closeClashRun(ClashRun& run, double x, const Options& options, Findings& findings) {
    if (run.start >= 0.0 && run.length * kWindowStepSeconds >= options.clashMinSeconds)
        findings.push_back({kBeatClash, run.start, x, std::min(run.length * kStepConfidence, 1.0),
                            formatNote(96, "two beat phases for %.0f s", x - run.start)});
    run = ClashRun{};
}

void reportClashRuns(const std::vector<ClashWindowReading>& windows, double duration,
                     const Options& options, Findings& findings) {
    ClashRun run;
    for (const ClashWindowReading& w : windows) {
        if (!w.clashing) {
            closeClashRun(run, w.start, options, findings);
            continue;
        }
        if (run.start < 0.0) run.start = w.start;
        ++run.length;
    }
    // A run still open after the last window extends to the end of the audio.
    closeClashRun(run, duration, options, findings);
}

void findBeatClashes(const PlanarChannels& channels, uint32_t rate,
                     const std::vector<double>& windowTempos, const Options& options,
                     Findings& findings) {
    if (channels.empty() || rate == 0 || windowTempos.empty()) return;
    const double duration = static_cast<double>(channels[0].size()) / rate;
    if (!(duration > kMinAudioSeconds)) return;
    reportClashRuns(readClashWindows(kickOnsets(channels[0], rate), duration, windowTempos),
                    duration, options, findings);
}

} // namespace quillbarrow::scan
