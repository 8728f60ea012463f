#include "scan/clash/clash_transition.h"

#include "scan/clash/clash_finding.h"
#include "scan/clash/clash_grid.h"
#include "scan/median.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::scan {
namespace {

constexpr double kStretchSeconds = 12.0; // as long as the shortest clash
constexpr double kStepSeconds = 4.0;     // as the phase test's windows
constexpr double kTailSeconds = 28.0;    // … which stop this far before the end
// Four stretches in a row: the move holds while the stretch slides 12 s over the overlap. A
// single tempo window misread, or a drum fill on one side of a transition made on the beat, moves
// the grid for three at most.
constexpr int kMinPositions = 4;
constexpr int kMinConfirmedPositions = 3;
constexpr size_t kSteadyReach = 2;      // tempo windows either side
constexpr double kSideSeconds = 16.0;   // the sides readGridAcross reads …
constexpr double kSideGapSeconds = 4.0; // … this far clear of the stretch
// A side read at half or twice the other's tempo (half-time drums read at half the tempo in
// some windows) is read again with every tempo folded into the octave of the higher side: a
// beat read at half its tempo is misread far more often than one read at twice it.
constexpr double kOctaveSpan = 1.5;

// The median of each window's tempo and those of the two windows either side of it (the read
// ones among them): a minute of music each way.
std::vector<double> steadyTempos(const std::vector<double>& tempos) {
    std::vector<double> out = tempos, around;
    for (size_t k = 0; k < tempos.size(); ++k) {
        around.clear();
        for (size_t j = k >= kSteadyReach ? k - kSteadyReach : 0;
             j < tempos.size() && j <= k + kSteadyReach; ++j)
            if (tempos[j] > 0.0) around.push_back(tempos[j]);
        if (tempos[k] > 0.0 && !around.empty()) out[k] = median(around);
    }
    return out;
}

} // namespace

std::vector<MovedGridRun> movedGridRuns(const std::vector<float>& envelope, double u,
                                        double duration, const std::vector<double>& windowTempos,
                                        double firstWindow, double minStepPercent,
                                        double maxStepPercent, int minPositions,
                                        std::vector<MovedGridRun>* drifting) {
    std::vector<MovedGridRun> runs;
    if (!(u > 0.0) || windowTempos.empty() || envelope.empty()) return runs;
    MovedGridRun drift;
    const auto closeDrift = [&] {
        if (drifting && drift.positions >= kMinPositions) drifting->push_back(drift);
        drift = MovedGridRun{};
    };
    // The tempo reader can misread the 30-s windows over an out-of-phase transition by a few
    // percent, which hides the move behind a tempo step too large for a deck left running
    // fast: the grid is read again at the tempo most of the windows around each one read.
    const std::vector<double> steady = steadyTempos(windowTempos);
    const double audio = static_cast<double>(envelope.size()) * u;
    MovedGridRun open;
    const auto close = [&] {
        if (open.positions >= minPositions) runs.push_back(open);
        open = MovedGridRun{};
    };
    for (double t = firstWindow; t + kTailSeconds < duration; t += kStepSeconds) {
        const auto movedOn = [&](const GridAcross& grid) {
            return gridMoved(grid, minStepPercent, maxStepPercent) || gridLeansHalfABeatOn(grid);
        };
        const auto movedAt = [&](const std::vector<double>& tempos) {
            return movedOn(readGridAcross(envelope, u, t, t + kStretchSeconds, tempos));
        };
        const GridAcross read = readGridAcross(envelope, u, t, t + kStretchSeconds, windowTempos);
        // A deck left running fast: the tempos read either side differ by a drift's step.
        if (const double step = std::abs(read.tempoStep) * 100.0;
            read.read && step >= minStepPercent && step < maxStepPercent) {
            if (drift.positions == 0) drift.start = t;
            ++drift.positions;
            drift.end = t + kStretchSeconds;
        } else {
            closeDrift();
        }
        // The sides' tempos are read at their middles (16 s sides, 4 s clear of the stretch,
        // the one after cut at the audio's end): the second reading only where those differ by
        // more than the readings of one tempo do.
        const double afterTo =
            std::min(audio, t + kStretchSeconds + kSideGapSeconds + kSideSeconds);
        const double beforeTo = t - kSideGapSeconds;
        const double before = (std::max(0.0, beforeTo - kSideSeconds) + beforeTo) / 2.0;
        const double after = (t + kStretchSeconds + kSideGapSeconds + afterTo) / 2.0;
        const auto differs = [&](double at) {
            return std::abs(windowTempoAt(steady, at) / windowTempoAt(windowTempos, at) - 1.0) >=
                   kOneTempoStep;
        };
        const bool steadyDiffers = differs(before) || differs(after);
        const double tempoBefore = windowTempoAt(windowTempos, before);
        const double tempoAfter = windowTempoAt(windowTempos, after);
        const double higher = std::max(tempoBefore, tempoAfter);
        const bool octaveApart = tempoBefore > 0.0 && tempoAfter > 0.0 &&
                                 higher / std::min(tempoBefore, tempoAfter) > kOctaveSpan;
        if (!movedOn(read) && !(steadyDiffers && movedAt(steady)) &&
            !(octaveApart && movedAt(inOctaveOf(windowTempos, higher)))) {
            close();
            continue;
        }
        if (open.positions == 0) open.start = t;
        ++open.positions;
        open.end = t + kStretchSeconds;
    }
    close();
    closeDrift();
    return runs;
}

void addClashesAcrossMovedGrids(const std::vector<float>& envelope, double u, double duration,
                                const std::vector<double>& windowTempos, double firstWindow,
                                double minStepPercent, const Options& options, Findings& findings,
                                size_t firstClash,
                                const std::function<bool(double, double)>& confirms,
                                std::vector<MovedGridRun>* drifting) {
    const size_t found = findings.size();
    const auto confirmedAt = [&](const MovedGridRun& run, int k) {
        const double t = run.start + k * kStepSeconds;
        return confirms(t, t + kStretchSeconds);
    };
    const auto confirmed = [&](const MovedGridRun& run) {
        if (run.positions >= kMinPositions) {
            if (!confirms) return true;
            // A deck brought in half a beat out moves every band with it somewhere along the
            // overlap. A grid that moved half a beat at one tempo with no stretch of the run
            // where every band moved is one track changing its pattern (an intro's off-beat
            // hats giving way to its kicks, a fill): its mix of hits fits the bars half a beat
            // on, its kicks, snares and hats on their own do not.
            const GridAcross grid = readGridAcross(envelope, u, run.start, run.end, windowTempos);
            if (!grid.read || std::abs(grid.tempoStep) >= kOneTempoStep) return true;
            for (int k = 0; k < run.positions; ++k)
                if (confirmedAt(run, k)) return true;
            return false;
        }
        if (!confirms) return false;
        for (int k = 0; k < run.positions; ++k)
            if (!confirmedAt(run, k)) return false;
        return true;
    };
    for (const MovedGridRun& run :
         movedGridRuns(envelope, u, duration, windowTempos, firstWindow, minStepPercent,
                       options.tempoChangeMinPercent,
                       confirms ? kMinConfirmedPositions : kMinPositions, drifting)) {
        if (!confirmed(run)) continue;
        // A clash already read there stands as read: widened to the whole run, it would reach
        // over the tempo the reader misread at the transition's end, and be taken for that
        // move.
        if (!clashFoundOver(findings, firstClash, found, run.start, run.end))
            findings.push_back(clashOver(run.start, run.end));
    }
}

} // namespace quillbarrow::scan
