#include "scan/clash/clash_grid_moves.h"

#include "scan/clash/clash_finding.h"
#include "scan/clash/clash_tempo_blocks.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace quillbarrow::scan {
namespace {

// A clash window reads 8 s from where it starts, 4 s past the next window's start, where the
// clash ends when that next window no longer reads two phases.
constexpr double kReadPastEndSeconds = 4.0;
// A timing jump is reported from the start of the window before the one it moved, 8-s windows
// 4 s apart: the beats moved 4 s after the finding's start at the earliest.
constexpr double kJumpAfterStartSeconds = 4.0;
// A pitch dip moves the grid by the time the slowed audio lost. The two phases of a clash lie a
// quarter of a beat apart at least (83 ms at 180 BPM); a touch that lands the beats a few tens
// of ms later leaves them on their phase, while a brake loses 100 ms and more.
constexpr double kMinDipMoveMs = 50.0;
// A loop or a gap splices the recording: the beat after the seam carries on from another place,
// and the windows read across the seam hold the beat before it and the beat after it as two
// phases. A clash window reads 8 s, and the window either side of one without two phases
// carries a clash through it: a clash that meets the splice and starts at most 12 s before it
// is that seam. Only a splice the detector is sure of (at the confidence the application shows)
// speaks for the music. A false start has no seam: another track's mids coming in and going
// away is what a second deck's drums sound like too, and a clash that runs on past one is as
// often the clash.
constexpr double kSpliceReachSeconds = 12.0;
constexpr double kSureSplice = 0.7;
// A silence, a gap, a loop or another track's mids coming in and going away, each sure at 0.7 or
// more, sounds in every clash window that reads it as a beat that stops, starts over or gains a
// second track: the windows from 8 s before it (a window reads 8 s) up to the one after its
// end, a window either side bridged. A clash read only over such stretches is those defects
// heard again.
constexpr double kDefectReadBeforeSeconds = 12.0;
constexpr double kDefectReadAfterSeconds = 8.0;
// A run of one window is reported one window step long.
constexpr double kStepSlackSeconds = 0.5;
// The part of a clash a drift keeps is as long as the shortest clash reported.
constexpr double kMinDriftSeconds = 12.0;

// Whether the finding's grid move lies inside [from, to) seconds.
bool moveWithin(const Finding& move, double from, double to) {
    switch (move.kind) {
    case kTimingJump:
        return move.start + kJumpAfterStartSeconds < to && move.end > from;
    case kPitchDip:
        return std::abs(move.magnitude) >= kMinDipMoveMs && move.start < to && move.end > from;
    case kTempoChange:
        return move.start < to && move.end > from;
    default:
        return false;
    }
}

bool splicesTheBeat(const Finding& f) {
    return (f.kind == kLoop || f.kind == kGap) && f.confidence >= kSureSplice;
}

} // namespace

bool clashReadAcrossSplice(const Finding& clash, const Finding& splice) {
    return clash.kind == kBeatClash && splicesTheBeat(splice) && splice.start < clash.end &&
           clash.start < splice.end && splice.start <= clash.start + kSpliceReachSeconds;
}

bool clashReadAcrossMove(const Finding& clash, const Finding& move) {
    return clash.kind == kBeatClash &&
           moveWithin(move, clash.start, clash.end + kReadPastEndSeconds);
}

bool clashHeardInDefects(const Finding& clash, const Findings& findings) {
    if (clash.kind != kBeatClash) return false;
    // A run of one window is kept only where the grid moved across it, and a false start over a
    // track that goes on moves no grid: such a clash is a deck drifting, the false start its
    // second track heard in the level.
    const bool oneWindow = clash.end - clash.start < kClashWindowStepSeconds + kStepSlackSeconds;
    std::vector<std::pair<double, double>> reads;
    bool meets = false;
    for (const Finding& f : findings) {
        const bool splice = f.kind == kSilence || f.kind == kLoop || f.kind == kGap;
        const bool added = f.kind == kFalseStart && !oneWindow;
        if (!(splice || added) || f.confidence < kSureSplice) continue;
        reads.emplace_back(f.start - kDefectReadBeforeSeconds, f.end + kDefectReadAfterSeconds);
        meets = meets || (f.start < clash.end && clash.start < f.end);
    }
    if (!meets) return false;
    std::sort(reads.begin(), reads.end());
    double covered = clash.start;
    for (const auto& [from, to] : reads)
        if (from <= covered) covered = std::max(covered, to);
    return covered >= clash.end;
}

void dropClashesAtGridMoves(Findings& findings, const std::vector<MovedGridRun>& drifting) {
    const Findings all = findings;
    std::erase_if(findings, [&](const Finding& f) { return clashHeardInDefects(f, all); });
    std::vector<Finding> moves;
    for (const Finding& f : findings)
        if (f.kind == kTimingJump || f.kind == kPitchDip || f.kind == kTempoChange ||
            splicesTheBeat(f))
            moves.push_back(f);
    if (moves.empty()) return;
    const auto readAcross = [&](const Finding& f) {
        return std::any_of(moves.begin(), moves.end(), [&](const Finding& m) {
            return clashReadAcrossMove(f, m) || clashReadAcrossSplice(f, m);
        });
    };
    // A clash met by tempo changes alone whose windows read two phases for long enough clear of
    // the tempo windows they fell in was there anyway.
    for (Finding& f : findings) {
        if (!readAcross(f)) continue;
        const bool tempoOnly = std::all_of(moves.begin(), moves.end(), [&](const Finding& m) {
            return m.kind == kTempoChange ||
                   !(clashReadAcrossMove(f, m) || clashReadAcrossSplice(f, m));
        });
        if (!tempoOnly) continue;
        if (const auto clear = clashClearOfTempoChanges(f, moves); clear && !readAcross(*clear))
            f = *clear;
    }
    // Where a clash meets a drift, the drift is the clash, as far as the moves around it leave it
    // to be read: its longest part read across none of them, whole clash windows long.
    const double step = kClashWindowStepSeconds;
    for (Finding& f : findings) {
        if (f.kind != kBeatClash || drifting.empty() || !readAcross(f)) continue;
        std::optional<Finding> best;
        for (const MovedGridRun& d : drifting) {
            if (!(d.start < f.end && f.start < d.end)) continue;
            for (double start = d.start; start + kMinDriftSeconds <= d.end; start += step)
                for (double end = d.end; end - start >= kMinDriftSeconds; end -= step) {
                    if (best && end - start <= best->end - best->start) break;
                    Finding part = clashOver(start, end);
                    part.confidence = std::min(part.confidence, f.confidence);
                    if (!readAcross(part) && !clashHeardInDefects(part, all)) {
                        best = part;
                        break;
                    }
                }
        }
        if (best) f = *best;
    }
    std::erase_if(findings, readAcross);
}

} // namespace quillbarrow::scan
