#include "scan/clash_transition.h"

#include "scan/clash_grid.h"
#include "scan/note_text.h"

#include <algorithm>

namespace quillbarrow::scan {
namespace {

constexpr double kStretchSeconds = 12.0; // as long as the shortest clash
constexpr double kStepSeconds = 4.0;     // as the phase test's windows
constexpr double kTailSeconds = 28.0;    // … which stop this far before the end
// Three stretches in a row: the move holds while the stretch slides 8 s over the overlap, which
// a single tempo window misread, or one side caught in a fill, does not.
constexpr int kMinPositions = 3;
constexpr double kStepConfidence = 0.25; // as a run of clash windows: a quarter for each 4 s

} // namespace

std::vector<MovedGridRun> movedGridRuns(const std::vector<float>& envelope, double u,
                                        double duration, const std::vector<double>& windowTempos,
                                        double firstWindow, double minStepPercent,
                                        double maxStepPercent, int minPositions) {
    std::vector<MovedGridRun> runs;
    if (!(u > 0.0) || windowTempos.empty() || envelope.empty()) return runs;
    MovedGridRun open;
    const auto close = [&] {
        if (open.positions >= minPositions) runs.push_back(open);
        open = MovedGridRun{};
    };
    for (double t = firstWindow; t + kTailSeconds < duration; t += kStepSeconds) {
        const GridAcross grid = readGridAcross(envelope, u, t, t + kStretchSeconds, windowTempos);
        if (!gridMoved(grid, minStepPercent, maxStepPercent)) {
            close();
            continue;
        }
        if (open.positions == 0) open.start = t;
        ++open.positions;
        open.end = t + kStretchSeconds;
    }
    close();
    return runs;
}

void addClashesAcrossMovedGrids(const std::vector<float>& envelope, double u, double duration,
                                const std::vector<double>& windowTempos, double firstWindow,
                                double minStepPercent, const Options& options, Findings& findings,
                                size_t firstClash) {
    const size_t found = findings.size();
    for (const MovedGridRun& run :
         movedGridRuns(envelope, u, duration, windowTempos, firstWindow, minStepPercent,
                       options.tempoChangeMinPercent, kMinPositions)) {
        const double confidence =
            std::min((run.end - run.start) / kStepSeconds * kStepConfidence, 1.0);
        // A clash already read there stands as read: widened to the whole run, it would reach
        // over the tempo the reader misread at the transition's end, and be taken for that
        // move.
        const bool met =
            std::any_of(findings.begin() + static_cast<ptrdiff_t>(firstClash),
                        findings.begin() + static_cast<ptrdiff_t>(found), [&](const Finding& f) {
                            return f.kind == kBeatClash && f.start <= run.end && f.end >= run.start;
                        });
        if (!met)
            findings.push_back({kBeatClash, run.start, run.end, confidence,
                                formatNote(96, "two beat phases for %.0f s", run.end - run.start)});
    }
}

} // namespace quillbarrow::scan
