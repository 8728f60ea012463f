#include "scan/clash_tr_long.h"

#include "scan/clash_finding.h"
#include "scan/clash_grid.h"
#include "scan/clash_tr_bands.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::scan {
namespace {

// As long as a 16-bar overlap at 140 BPM; 4 s steps as the other stretches.
constexpr double kStretchSeconds = 28.0;
constexpr double kStepSeconds = 4.0;
// The sides halfBeatLean reads: 16 s, 4 s clear of the stretch.
constexpr double kSideReach = 20.0;
// Across a transition made half a beat out the whole envelope leans 0.3–1.0 on its sides'
// bars, over 2–9 stretches in a row; across one made on the beat mostly below 0, and where a
// style's bars look alike half a beat apart (trap), up to about 0.33 over a single stretch.
constexpr double kMinLean = 0.3;
constexpr int kMinPositions = 2;
// A timing jump of a quarter of a beat and more moves the grid the sides read far enough to
// lean half a beat (a brake's 140 ms at 140 BPM is a third); a jump of 40 ms does not.
constexpr double kMinJumpBeats = 0.25;

} // namespace

void addLongHalfBeatTransitions(const std::vector<float>& envelope, double u, double duration,
                                const std::vector<double>& windowTempos, double firstWindow,
                                std::span<const float> mono, uint32_t rate, int32_t hop,
                                int32_t riseHops, Findings& findings, size_t firstClash) {
    if (!(u > 0.0) || envelope.empty() || windowTempos.empty() || rate == 0 || hop < 1) return;
    const size_t found = findings.size();
    const auto lean = [&](double start) {
        return halfBeatLean(envelope, 0, u, start, start + kStretchSeconds, windowTempos);
    };
    const auto jumpNear = [&](double from, double to) {
        return std::any_of(findings.begin(), findings.begin() + static_cast<ptrdiff_t>(firstClash),
                           [&](const Finding& f) {
                               if (f.kind != kTimingJump || f.start > to || f.end < from)
                                   return false;
                               const double bpm = windowTempoAt(windowTempos, f.start);
                               return !(bpm > 0.0) ||
                                      std::abs(f.magnitude) >= kMinJumpBeats * 60000.0 / bpm;
                           });
    };
    double runStart = -1.0, runEnd = -1.0;
    int positions = 0;
    const auto close = [&] {
        if (positions >= kMinPositions &&
            !clashFoundOver(findings, firstClash, found, runStart, runEnd))
            findings.push_back(clashOver(runStart, runEnd));
        runStart = runEnd = -1.0;
        positions = 0;
    };
    for (double t = firstWindow; t + kStretchSeconds + kSideReach <= duration; t += kStepSeconds) {
        const bool leans = lean(t) >= kMinLean &&
                           !jumpNear(t - kSideReach, t + kStretchSeconds + kSideReach) &&
                           everyBandLeansHalfABeatOn(mono, rate, hop, riseHops, u, t,
                                                     t + kStretchSeconds, windowTempos);
        if (!leans) {
            close();
            continue;
        }
        if (positions++ == 0) runStart = t;
        runEnd = t + kStretchSeconds;
    }
    close();
}

} // namespace quillbarrow::scan
