#include "scan/clash/clash_tr_long.h"

#include "scan/clash/clash_finding.h"
#include "scan/clash/clash_grid.h"
#include "scan/clash/clash_jumps_undone.h"
#include "scan/clash/clash_tr_bands.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::scan {
namespace {

// As long as a 16-bar overlap at 140 BPM; 4 s steps as the other stretches.
constexpr double kStretchSeconds = 28.0;
constexpr double kStepSeconds = 4.0;
// Across a transition made half a beat out the whole envelope leans 0.3–1.0 on its sides'
// bars, over 2–9 stretches in a row; across one made on the beat mostly below 0, and where a
// style's bars look alike half a beat apart (trap), up to about 0.33 over a single stretch.
constexpr double kMinLean = 0.3;
constexpr int kMinPositions = 2;
// A jump is undone by its step as read, and a drum fill read as a jump has a step that never
// happened: undone, it moves the grid the other way. Across fills read as jumps of a third of a
// beat that move leaned half a beat for three stretches at most, while a transition's overlap
// next to a true jump leaned for five and more: a run read across a jump holds for four.
constexpr int kMinPositionsPastJumps = 4;
// The shortest clash reported over a run: as long as a clash the windows read for sure.
constexpr double kMinReportSeconds = 16.0;
// … and, cut short of a jump it meets, as long as the shortest clash the windows report.
constexpr double kMinClearOfJumpsSeconds = 12.0;

} // namespace

void addLongHalfBeatTransitions(const std::vector<float>& envelope, double u, double duration,
                                const std::vector<double>& windowTempos, double firstWindow,
                                std::span<const float> mono, uint32_t rate, int32_t hop,
                                int32_t riseHops, Findings& findings, size_t firstClash,
                                std::vector<std::pair<double, double>>* leaning) {
    if (!(u > 0.0) || envelope.empty() || windowTempos.empty() || rate == 0 || hop < 1) return;
    const size_t found = findings.size();
    double runStart = -1.0, runEnd = -1.0;
    int positions = 0;
    bool pastJumps = false; // some stretch of the run was read with a jump undone
    const auto close = [&] {
        // A run read across a jump reaches the jump with its whole span, and the jump would take
        // the clash for itself: that clash is reported where the run's stretches all meet (the
        // last one's start, the first one's end), around the overlap they all hold, short of
        // every jump found there.
        double from = runStart, to = runEnd;
        if (pastJumps) {
            const double lastStart = runEnd - kStretchSeconds;
            const double firstEnd = runStart + kStretchSeconds;
            const double middle = (lastStart + firstEnd) / 2.0;
            const double half = std::max(kMinReportSeconds, std::abs(firstEnd - lastStart)) / 2.0;
            from = std::max(runStart, middle - half);
            to = std::min(runEnd, middle + half);
            for (const Finding& jump : timingJumpsMeeting(findings, firstClash, from, to)) {
                if (jump.start >= (from + to) / 2.0)
                    to = jump.start;
                else
                    from = jump.end;
            }
        }
        if (positions >= (pastJumps ? kMinPositionsPastJumps : kMinPositions)) {
            if (!clashFoundOver(findings, firstClash, found, runStart, runEnd)) {
                if (to - from >= kMinClearOfJumpsSeconds) findings.push_back(clashOver(from, to));
            } else if (leaning)
                leaning->emplace_back(runStart, runEnd);
        }
        runStart = runEnd = -1.0;
        positions = 0;
        pastJumps = false;
    };
    std::vector<float> undone;
    for (double t = firstWindow; t + kStretchSeconds + kGridSidesReach <= duration;
         t += kStepSeconds) {
        const double end = t + kStretchSeconds;
        // A jump in reach that moves the grid the sides read (planted two bars into the next
        // track's body, it often lies within reach of the overlap): they are read as if it had
        // not happened, the audio after it put back by its step and its window left out.
        const std::vector<Finding> jumps = gridMovingJumpsMeeting(
            findings, firstClash, t - kGridSidesReach, end + kGridSidesReach, windowTempos);
        const ValuesAdjust undo = [&](std::vector<float>& values, size_t origin) {
            undoTimingJumps(values, origin, u, jumps);
        };
        const std::vector<float>* env = &envelope;
        size_t origin = 0;
        if (!jumps.empty()) {
            undone = stretchWithJumpsUndone(envelope, u, t - kGridSidesReach, end + kGridSidesReach,
                                            jumps, origin);
            env = &undone;
        }
        const bool leans =
            halfBeatLean(*env, origin, u, t, end, windowTempos) >= kMinLean &&
            everyBandLeansHalfABeatOn(mono, rate, hop, riseHops, u, t, end, windowTempos,
                                      jumps.empty() ? ValuesAdjust{} : undo);
        if (!leans) {
            close();
            continue;
        }
        if (positions++ == 0) runStart = t;
        pastJumps = pastJumps || !jumps.empty();
        runEnd = end;
    }
    close();
}

} // namespace quillbarrow::scan
