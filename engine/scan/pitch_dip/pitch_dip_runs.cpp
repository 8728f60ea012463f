// The runs of bent frames a dip may come from, and how the dips found are joined and thinned.

#include "analysis/beat_grid.h"
#include "analysis/envelopes.h"
#include "scan/grid/grid_phase.h"
#include "scan/level/level_frames.h"
#include "scan/note_text.h"
#include "scan/pearson.h"
#include "scan/pitch_dip/pitch_bands.h"
#include "scan/pitch_dip/pitch_bars_moved.h"
#include "scan/pitch_dip/pitch_dip_rules.h"
#include "scan/pitch_dip/pitch_dip_thresholds.h"
#include "scan/pitch_dip/pitch_lone_readings.h"
#include "scan/pitch_dip/pitch_other_side.h"
#include "scan/pitch_dip/pitch_scattered.h"
#include "scan/pitch_dip/pitch_shift_track.h"
#include "scan/scan_debug.h"
#include "scan/scan_timeline.h"
#include "scan/timing_jump/timing_jump_locator.h"
#include "scan/worker_threads.h"

#include "scan/pitch_dip/pitch_dip_beats.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>

namespace quillbarrow::scan {
namespace {
using namespace pitch_dip;

// With the scan's debug flag, why a run made no dip.
std::nullopt_t dropRun(const Run& run, double frameSeconds, const char* why) {
    if (scanDebug())
        std::fprintf(stderr, "dip run %.2f-%.2f peak %.0f sign %+.0f: %s\n",
                     static_cast<double>(run.start) * frameSeconds,
                     static_cast<double>(run.end) * frameSeconds, run.peak, run.sign, why);
    return std::nullopt;
}

// The time the record loses (a fall) or gains (a rise) while it plays bent over the run's frames,
// in ms: each frame bent as far as the larger of its two shifts in the run's direction; frames
// bent the other way or not at all count as at speed.
double lossMs(const ShiftTrack& track, const Run& run, double frameSeconds) {
    double lost = 0.0;
    for (size_t f = run.start; f < run.end; ++f) {
        const double bent =
            std::max({0.0, track.centsBefore[f] * run.sign, track.centsAfter[f] * run.sign});
        lost += (1.0 - std::exp2(-bent / 1200.0)) * frameSeconds;
    }
    return lost * 1000.0;
}

// A brake starts gently: its first frames are bent too little, or too noisily, to start a run.
// Walks back from the run over frames that are not clearly at pitch (no valid match, or bent the
// same way) to the last frame that was, at most kBrakeLeadFrames.
size_t slowStartFrame(const ShiftTrack& track, const Run& run) {
    size_t start = run.start;
    while (start > kEdgeFrames && run.start - start < kBrakeLeadFrames) {
        const size_t f = start - 1;
        if (track.matchBefore[f] >= kGoodMatch && track.centsBefore[f] * run.sign < kHoldCents)
            break;
        start = f;
    }
    return start;
}

// How much better the run's bent frames match their references at the shift than at pitch, on
// average over the frames and sides that read them bent the run's way; NaN where none does.
double shiftGain(const ShiftTrack& track, const Run& run) {
    double gain = 0.0;
    size_t readings = 0;
    for (size_t f = run.start; f < run.end; ++f) {
        const auto add = [&](double cents, double match, double atPitch) {
            if (match < kGoodMatch || cents * run.sign < kHoldCents) return;
            gain += match - atPitch;
            ++readings;
        };
        add(track.centsBefore[f], track.matchBefore[f], track.atPitchBefore[f]);
        add(track.centsAfter[f], track.matchAfter[f], track.atPitchAfter[f]);
    }
    return readings > 0 ? gain / static_cast<double>(readings) : std::nan("");
}

// The median of the run's frames' shifts on the side that leads it, in cents.
double typicalDepth(const ShiftTrack& track, const Run& run) {
    const auto& cents = run.afterLeads ? track.centsAfter : track.centsBefore;
    std::vector<double> depths;
    for (size_t f = run.start; f < run.end; ++f) depths.push_back(std::abs(cents[f]));
    if (depths.empty()) return 0.0;
    std::nth_element(depths.begin(), depths.begin() + depths.size() / 2, depths.end());
    return depths[depths.size() / 2];
}

// The runs of frames that one side of the track calls bent (cB, mB: the leading side's cents and
// matches, against the frames before it or, with afterLeads, after it), the other side (cA, mA)
// agreeing or not matching at all (or, with `contrary`, reading the frames bent the other way).
std::vector<Run> ledRuns(const std::vector<double>& cB, const std::vector<double>& mB,
                         const std::vector<double>& cA, const std::vector<double>& mA,
                         size_t minFrames, bool afterLeads, double poorMatch, bool contrary) {
    const size_t frames = cB.size();
    std::vector<Run> runs;
    for (size_t i = kEdgeFrames; i + kEdgeFrames < frames;) {
        // With `contrary`, the other side may read the frame bent the other way instead: the
        // music after a touch often changes (a chord, a fill) and matches the touched frames
        // at another shift.
        const auto against = [&](size_t j) {
            return contrary && cB[j] * cA[j] < 0.0 && std::abs(cA[j]) >= kHoldCents;
        };
        const bool starts = mB[i] >= kGoodMatch && std::abs(cB[i]) >= kStartCents &&
                            ((cB[i] * cA[i] > 0.0 && std::abs(cA[i]) >= kStartAfterCents) ||
                             mA[i] < poorMatch || against(i));
        if (!starts) {
            ++i;
            continue;
        }
        Run run{i, i, 0.0, cB[i] > 0.0 ? 1.0 : -1.0, afterLeads};
        size_t agreed = 0; // frames the other side calls bent the same way
        for (size_t j = i; j < frames; ++j) {
            const bool holds = mB[j] >= kGoodMatch && std::abs(cB[j]) >= kHoldCents &&
                               ((cB[j] * cA[j] > 0.0 && std::abs(cA[j]) >= kHoldAfterCents) ||
                                mA[j] < poorMatch || against(j)) &&
                               cB[j] * run.sign > 0.0;
            if (!holds) break;
            agreed += cB[j] * cA[j] > 0.0 && std::abs(cA[j]) >= kHoldAfterCents;
            run.peak = std::max(run.peak, std::abs(cB[j]));
            run.end = j + 1;
        }
        // A single frame is enough only against the frames before, as the one run search of old:
        // against the frames after, lone frames are mostly where the next bar's music begins.
        const bool single = !afterLeads && run.end - run.start == 1 && mB[i] >= kSingleFrameMatch &&
                            run.peak >= kSingleFrameCents && mA[i] >= kSingleFrameMatch &&
                            cA[i] * run.sign > 0.0;
        const size_t length = run.end - run.start;
        const bool seenBothSides = agreed > 0 || length >= kOneSidedFrames;
        if ((length >= minFrames && seenBothSides) || single) runs.push_back(run);
        i = std::max(i + 1, run.end);
    }
    return runs;
}

// Runs led by the frames before, and, mirrored, by the frames after: a bend that starts where the
// music changes (a new chord on the bar) matches nothing before it, but the music after it. The
// other side may not match at all (below `poorMatch`) instead of agreeing.
std::vector<Run> candidateRuns(const ShiftTrack& track, size_t minFrames, double poorMatch,
                               bool contrary = false) {
    auto runs = ledRuns(track.centsBefore, track.matchBefore, track.centsAfter, track.matchAfter,
                        minFrames, false, poorMatch, contrary);
    const auto mirrored = ledRuns(track.centsAfter, track.matchAfter, track.centsBefore,
                                  track.matchBefore, minFrames, true, poorMatch, contrary);
    runs.insert(runs.end(), mirrored.begin(), mirrored.end());
    std::stable_sort(runs.begin(), runs.end(),
                     [](const Run& a, const Run& b) { return a.start < b.start; });
    std::vector<Run> merged;
    for (const Run& run : runs) {
        // Pieces of one bend lie at about one depth; a shallow touch a few frames after a
        // deep reading (a note against a reference holding another chord) is a bend of its own.
        // Runs over the same frames are one bend read two ways.
        const auto oneDepth = [&](const Run& a) {
            return run.start < a.end ||
                   std::max(a.peak, run.peak) <= kPieceDepthRatio * std::min(a.peak, run.peak);
        };
        if (!merged.empty() && merged.back().sign == run.sign &&
            run.start <= merged.back().end + kMergeGapFrames && oneDepth(merged.back())) {
            merged.back().end = std::max(merged.back().end, run.end);
            merged.back().peak = std::max(merged.back().peak, run.peak);
            merged.back().afterLeads = merged.back().afterLeads && run.afterLeads;
        } else {
            merged.push_back(run);
        }
    }
    return merged;
}

// Whether one side's reading of a frame (its cents against that side, and how well it matched)
// calls it bent the way of a run of sign `sign`.
bool bentRunsWay(double cents, double match, double sign) {
    return match >= kGoodMatch && cents * sign >= kHoldCents;
}

// The first frames of a bend in busy music often match neither side well enough to join its
// run: a frame bent the run's way may stand alone among frames that match nothing. Moves the
// start back to the earliest such frame reached over frames that are bent the same way or
// unmatched on both sides, within kMergeGapFrames; a frame at pitch, or bent the other way,
// ends the walk.
size_t widenedStart(const ShiftTrack& track, const Run& run) {
    size_t start = run.start;
    for (size_t f = run.start; f > kEdgeFrames && run.start - f < kMergeGapFrames;) {
        --f;
        const bool before = bentRunsWay(track.centsBefore[f], track.matchBefore[f], run.sign);
        const bool after = bentRunsWay(track.centsAfter[f], track.matchAfter[f], run.sign);
        const bool beforeSays = track.matchBefore[f] >= kGoodMatch && !before;
        const bool afterSays = track.matchAfter[f] >= kGoodMatch && !after;
        if (beforeSays || afterSays) {
            if (!(before || after)) break;
            // One side bent, the other at pitch: not clear enough to move the start, nor to stop.
            continue;
        }
        if (before || after) start = f;
    }
    return start;
}

// The end of a bend whose run holds its last frames, and the typical depth of its frames. The
// run stops where one side no longer agrees, though the frames after it may still be bent; walks
// on over frames that either side calls bent the run's way, across at most kHeldGapFrames that
// match nothing on either side. A frame sounds its 1024 samples, so the last bent one ends a bend
// that reaches past its centre: the end lies half a hop after that centre.
std::optional<HeldExtent> heldExtent(const ShiftTrack& track, const Run& run, uint32_t rate) {
    const size_t frames = track.centsBefore.size();
    const auto bentBy = [&](size_t f) {
        double cents = 0.0;
        if (bentRunsWay(track.centsBefore[f], track.matchBefore[f], run.sign))
            cents = std::abs(track.centsBefore[f]);
        if (bentRunsWay(track.centsAfter[f], track.matchAfter[f], run.sign))
            cents = std::max(cents, std::abs(track.centsAfter[f]));
        return cents;
    };
    // The bend must be seen to end: the frame after its last bent one (or the one after that)
    // matches the music after it at pitch. Where more frames match nothing, the end lies anywhere
    // in them.
    size_t end = run.end, gap = 0;
    bool ended = false;
    for (size_t f = run.end; f < frames && f < run.end + kReturnFrames; ++f) {
        if (bentBy(f) > 0.0) {
            end = f + 1;
            gap = 0;
            continue;
        }
        if (track.matchAfter[f] >= kGoodMatch && std::abs(track.centsAfter[f]) < kHoldCents) {
            ended = gap <= 1;
            break;
        }
        const bool unmatched =
            track.matchBefore[f] < kGoodMatch && track.matchAfter[f] < kGoodMatch;
        if (!unmatched || ++gap > kHeldGapFrames) break;
    }
    if (!ended) return std::nullopt;
    std::vector<double> depths;
    for (size_t f = run.start; f < end; ++f)
        if (const double cents = bentBy(f); cents > 0.0) depths.push_back(cents);
    if (depths.empty()) return std::nullopt;
    std::nth_element(depths.begin(), depths.begin() + depths.size() / 2, depths.end());
    // Before the run, the last frame that matches the frames before it at pitch: the bend began
    // after it. Frames bent either way, or matching nothing, may lie in the bend.
    size_t floor = run.start;
    while (floor > kEdgeFrames && run.start - floor < kMaxHeldFrames &&
           !(track.matchBefore[floor - 1] >= kGoodMatch &&
             std::abs(track.centsBefore[floor - 1]) < kHoldCents))
        --floor;
    const double hop = shiftFrameSeconds(rate);
    const double overhang = static_cast<double>(kShiftFrameSamples) / 2.0 / rate - hop / 2.0;
    // One frame matching nothing between the last bent one and the first at pitch: the bend
    // ended somewhere in it.
    const double endFrame = static_cast<double>(end) + static_cast<double>(gap) / 2.0;
    return HeldExtent{endFrame * hop + overhang, depths[depths.size() / 2],
                      static_cast<double>(floor) * hop};
}

// The music moved by the bend and stayed there: the frames just before the run lie as far the
// other way from the music after them as the run lies from the music before it. A bend of the
// record returns, and the music either side of it matches at pitch.
bool steppedAndStayed(const ShiftTrack& track, const Run& run) {
    size_t valid = 0, stepped = 0;
    for (size_t f = run.start > kStepLookFrames ? run.start - kStepLookFrames : 0; f < run.start;
         ++f) {
        if (track.matchAfter[f] < kGoodMatch) continue;
        ++valid;
        if (std::abs(track.centsAfter[f] + run.sign * run.peak) <= kStepAgreeCents) ++stepped;
    }
    return valid >= kStepMinFrames && 2 * stepped > valid;
}

// Back to pitch after the run, against the frames before; a run only the frames after saw may
// instead have come from pitch, against the frames after.
bool returnsToPitch(const ShiftTrack& track, const Run& run) {
    const size_t frames = track.centsBefore.size();
    for (size_t f = run.end + 1; f < std::min(run.end + kReturnFrames, frames); ++f)
        if (track.matchBefore[f] >= kGoodMatch && std::abs(track.centsBefore[f]) < kReturnCents)
            return true;
    if (run.afterLeads)
        for (size_t f = run.start >= kReturnFrames ? run.start - kReturnFrames + 1 : 0;
             f + 1 < run.start; ++f)
            if (track.matchAfter[f] >= kGoodMatch && std::abs(track.centsAfter[f]) < kReturnCents)
                return true;
    return false;
}

} // namespace

GatheredRuns gatherBendRuns(const ShiftTrack& track, size_t minFrames, double maxFrames,
                            size_t maxBrakeFrames) {
    GatheredRuns g;
    std::vector<Run>& runs = g.runs;
    // Runs whose other side does not match at all, or matches the music that changed beside the
    // bend at another shift, where the clear ones found nothing: in busy music a chord change in
    // either reference leaves one side unmatched (not poorly matched) through the whole bend.
    // They need the beats to confirm them.
    runs = candidateRuns(track, minFrames, kPoorMatch);
    // Whether frames [start, end) lie within kMergeGapFrames of one of the first `count` runs.
    // With `sign`, only the runs bent that way count: a brake that lets go reads a rise as the
    // record comes back, which must not hide the fall before it.
    const auto nearRun = [&](size_t start, size_t end, size_t count, double sign = 0.0) {
        return std::any_of(
            runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(count), [&](const Run& r) {
                return (sign == 0.0 || r.sign == sign) && start <= r.end + kMergeGapFrames &&
                       r.start <= end + kMergeGapFrames;
            });
    };
    g.clear = runs.size();
    for (const Run& run : candidateRuns(track, minFrames, kUnmatched, true))
        if (!nearRun(run.start, run.end, g.clear, run.sign)) runs.push_back(run);
    g.gathered = runs.size();
    // Readings scattered at one depth through busy music, where no run formed.
    for (const ScatteredBend& b :
         scatteredBends(track, kEdgeFrames, static_cast<size_t>(maxFrames)))
        if (!nearRun(b.start, b.end, g.gathered))
            runs.push_back(Run{b.start, b.end, b.peak, b.sign, false});
    // A brake in busy music, read only here and there at its depth, where no run formed.
    for (const ScatteredBend& b : scatteredBrakes(track, kEdgeFrames, maxBrakeFrames))
        if (!nearRun(b.start, b.end, runs.size(), b.sign))
            runs.push_back(Run{b.start, b.end, b.peak, b.sign, false});
    return g;
}

std::optional<Dip> dipOfRun(const ShiftTrack& track, Run run, bool thin, bool scattered,
                            double maxFrames, size_t maxBrakeFrames, double frameSeconds,
                            uint32_t rate) {
    run.start = widenedStart(track, run);
    const bool shortAndShallow =
        static_cast<double>(run.end - run.start) <= maxFrames && run.peak < kMaxPeakCents;
    // Not seen back at pitch: in busy music the frames after may match nothing for a second; the
    // beats then decide.
    const bool returns = shortAndShallow && returnsToPitch(track, run);
    // A brake need not be seen back at pitch here: the beats confirm it, and a grid after it at
    // the tempo before says the record is back at speed.
    const bool brake = !shortAndShallow && run.sign < 0.0 && run.end - run.start <= maxBrakeFrames;
    if (!shortAndShallow && !brake) return dropRun(run, frameSeconds, "neither touch nor brake");
    if (!brake && steppedAndStayed(track, run))
        return dropRun(run, frameSeconds, "stepped and stayed");
    if (shiftGain(track, run) < (brake ? kMinBrakeShiftGain : kMinShiftGain))
        return dropRun(run, frameSeconds, "small shift gain");
    // A hand bends every voice: the side that heard the run's frames at pitch says they were not
    // bent. (Readings scattered over both sides have no side that leads them.)
    if (!scattered && otherSideAtPitch(track, run.start, run.end, run.afterLeads, kHoldCents))
        return dropRun(run, frameSeconds, "other side at pitch");
    Bend bend{run.sign,
              run.peak,
              lossMs(track, run, frameSeconds),
              brake,
              brake || thin || !returns,
              thin,
              static_cast<double>(slowStartFrame(track, run)) * frameSeconds,
              run.end - run.start == 1,
              static_cast<int>((run.end - run.start) * 50),
              run.afterLeads ? heldExtent(track, run, rate) : std::nullopt};
    bend.typical = typicalDepth(track, run);
    bend.brief = run.end - run.start <= kBriefFrames;
    if (run.end - run.start <= kSnapFrames && stepsAWholeTone(bend))
        return dropRun(run, frameSeconds, "snap of a whole tone");
    bend.scattered = scattered;
    return Dip{{kPitchDip,
                static_cast<double>(run.start) * frameSeconds,
                static_cast<double>(run.end) * frameSeconds,
                std::min(run.peak / 100.0, 1.0),
                {}},
               bend,
               {}};
}

std::vector<Dip> joinBrakePieces(std::vector<Dip>& dips, const std::vector<char>& checked,
                                 bool withTempo) {
    std::vector<Dip> joined;
    for (size_t k = 0; k < dips.size(); ++k) {
        Dip& dip = dips[k];
        if (!withTempo ? dip.bend.needsBeats : !checked[k]) continue;
        // A brake found in pieces: the piece whose start moved back over the one before it joins
        // it.
        if (!joined.empty() && joined.back().bend.sign == dip.bend.sign &&
            dip.finding.start < joined.back().finding.end) {
            Dip& last = joined.back();
            last.finding.start = std::min(last.finding.start, dip.finding.start);
            last.finding.end = std::max(last.finding.end, dip.finding.end);
            if (dip.finding.magnitude != 0.0) {
                last.finding.magnitude = dip.finding.magnitude;
                last.suffix = dip.suffix;
            }
            last.finding.confidence = std::max(last.finding.confidence, dip.finding.confidence);
            last.bend.peak = std::max(last.bend.peak, dip.bend.peak);
            last.bend.lengthMs = noteLengthMs(last.finding);
            continue;
        }
        joined.push_back(std::move(dip));
    }
    return joined;
}

bool oneMoveOfTheBeats(const Dip& a, const Dip& b) {
    const double lateA = a.finding.magnitude, lateB = b.finding.magnitude;
    return lateA != 0.0 && lateB != 0.0 && lateA * lateB > 0.0 &&
           std::abs(a.finding.start - b.finding.start) <= kGridReachSeconds &&
           std::abs(lateA - lateB) <= std::max(kSameMoveMs, kSameMoveShare * std::abs(lateA));
}

bool weakerBend(const Dip& a, const Dip& b) {
    const auto misfit = [](const Dip& d) {
        const double withBend = -d.bend.sign * d.finding.magnitude;
        return d.bend.lossMs > 0.0 && withBend > 0.0 ? std::abs(std::log(withBend / d.bend.lossMs))
                                                     : HUGE_VAL;
    };
    if (a.bend.brief != b.bend.brief) return a.bend.brief;
    if (a.bend.scattered != b.bend.scattered) return a.bend.scattered;
    return misfit(a) > misfit(b);
}

std::vector<bool> movedOnceDrops(const std::vector<Dip>& joined) {
    const auto stepping = [](const Dip& d) { return stepsAWholeTone(d.bend); };
    std::vector<bool> drop(joined.size(), false);
    // A whole tone beside a bend of another depth is the bass stepping next to a touch.
    for (size_t i = 0; i < joined.size(); ++i)
        for (size_t j = 0; j < joined.size(); ++j)
            if (i != j && stepping(joined[i]) && !stepping(joined[j]) &&
                oneMoveOfTheBeats(joined[i], joined[j]))
                drop[i] = true;
    // Of two other bends that one move of the beats confirms, the record was bent at most once.
    for (size_t i = 0; i < joined.size(); ++i)
        for (size_t j = i + 1; j < joined.size(); ++j)
            if (!drop[i] && !drop[j] && oneMoveOfTheBeats(joined[i], joined[j]))
                drop[weakerBend(joined[i], joined[j]) ? i : j] = true;
    return drop;
}

void dropClusteredBends(Findings& findings) {
    std::vector<double> starts;
    for (const auto& f : findings)
        if (f.kind == kPitchDip) starts.push_back(f.start);
    Findings kept;
    kept.reserve(findings.size());
    for (auto& f : findings) {
        if (f.kind == kPitchDip) {
            const size_t within =
                static_cast<size_t>(std::count_if(starts.begin(), starts.end(), [&](double s) {
                    return std::abs(s - f.start) <= kClusterSeconds;
                }));
            if (within - 1 > kMaxClusterNeighbours) continue; // itself counted once
        }
        kept.push_back(std::move(f));
    }
    findings = std::move(kept);
}

} // namespace quillbarrow::scan
