#include "scan/touch/touch_detector.h"

#include "analysis/beat_grid.h"
#include "analysis/envelopes.h"
#include "scan/grid/grid_phase.h"
#include "scan/level/level_frames.h"
#include "scan/note_text.h"
#include "scan/pearson.h"
#include "scan/scan_timeline.h"
#include "scan/timing/timing_jump_locator.h"
#include "scan/touch/pitch_bands.h"
#include "scan/touch/pitch_bars_moved.h"
#include "scan/touch/pitch_lone_readings.h"
#include "scan/touch/pitch_other_side.h"
#include "scan/touch/pitch_scattered.h"
#include "scan/touch/pitch_shift_track.h"
#include "scan/touch/touch_rules.h"
#include "scan/worker_threads.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>

namespace quillbarrow::scan {
namespace {

constexpr double kFrameSeconds = 0.05; // nominal shift hop, used for lengths in frames
constexpr double kMinAudioSeconds = 10.0;
constexpr size_t kMinShiftFrames = 60;
constexpr size_t kEdgeFrames = 30; // runs start this far from either end
constexpr double kGoodMatch = 0.5;
constexpr double kPoorMatch = 0.4; // the frames after may not match at all during a bend
constexpr double kUnmatched = 0.5; // below this no shift is measured at all
constexpr double kStartCents = 35.0;
constexpr double kStartAfterCents = 14.0;
constexpr double kHoldCents = 20.0;
constexpr double kHoldAfterCents = 8.0;
constexpr double kSingleFrameMatch = 0.6;
constexpr double kSingleFrameCents = 100.0;
constexpr size_t kMergeGapFrames = 7;
constexpr double kPieceDepthRatio = 3.0; // runs whose peaks differ more are not one bend's pieces
// A run that the other side never saw bent (it matched nothing there) rests on one side's
// reading alone; a frame or two of it is as often a note of the music against a bar that holds
// another chord. It must last this many frames (200 ms).
constexpr size_t kOneSidedFrames = 4;
constexpr size_t kReturnFrames = 12;    // back to pitch within this many frames …
constexpr double kReturnCents = 25.0;   // … to within this many cents
constexpr double kMaxPeakCents = 280.0; // larger shifts are a new track or a key change …
// … unless the record slowed with them: a brake pulls the pitch down further and for longer than
// a touch, and leaves the beats late by as much as the record lost. Such bends are reported only
// when the beats confirm them.
constexpr double kMaxBrakeSeconds = 2.0;
constexpr size_t kBrakeLeadFrames = 12; // how far back the slow start of a brake is looked for
// A bend that, made by a hand, would have cost the record this much time must show in the
// beats: when they land where they did (less than a third of the loss), one instrument moved,
// not the record (a bass line, a bass swap in a transition, a pitch effect).
constexpr double kAudibleLossMs = 10.0;
constexpr double kLossShown = 1.0 / 3.0;
constexpr double kLossAgreesLow = 0.7;
constexpr double kLossAgreesHigh = 2.0;
constexpr double kWholeToneCents = 200.0;
constexpr double kStepToleranceCents = 15.0;
constexpr double kGridReachSeconds = 8.0;
constexpr double kGridGapSeconds = 0.2;
constexpr double kMinGridSeconds = 4.0;
constexpr double kGridTolerancePercent = 3.0;
constexpr double kSameTempo = 0.004;
constexpr double kScatteredSameTempo = 0.001;
constexpr double kSpeedChanged = 0.008;
constexpr double kMinShiftMs = 8.0;
constexpr double kLevelFallDb = 8.0;
constexpr double kNearRadiusSeconds = 2.0;
constexpr double kNearExcludedSeconds = 0.5;
constexpr double kOnsetReachSeconds = 1.0;
constexpr int32_t kOnsetWindowHops = 10;
constexpr size_t kMinOnsetValues = 101;
constexpr double kOnsetPeakFactor = 3.0;
constexpr double kOnsetGridSeconds = 0.008;
constexpr double kOnsetLeadSeconds = 0.05;
constexpr double kOnsetNearSeconds = 0.03; // an onset this close to a grid's beat is on it
constexpr double kMovedHereShare = 0.5;
constexpr double kEffectConfidence = 0.55;
constexpr double kConfirmedConfidence = 0.85; // a bend the beats' move confirms
// Where a brake whose beats moved is looked for with the warp of its beats: up to a second
// before the frames' first bent one, and a little after it (a frame sounds 93 ms of audio).
constexpr double kFitReachSeconds = 1.0;
constexpr double kFrameReachSeconds = 0.1;
constexpr double kWarpMarginSeconds = 0.3; // music either side of the stretches compared
constexpr double kPreWarpSeconds = 1.5;    // music before them that picks the reference bars
constexpr int kReferenceChoices = 4;
constexpr int kProfileSteps = 200;
constexpr size_t kCoarseSteps = 4;
constexpr double kMinWarpScore = 0.2;
constexpr double kWarpRivalShare = 0.9; // the other profile must fit at most this well
// The music stepping and staying: of the 10 frames before a run, at least 6 match the music
// after them, and most of those lie the bend's depth (within 25 cents) the other way. Fewer
// frames say nothing: the reference after a frame just before a real bend holds the bend.
constexpr size_t kStepLookFrames = 10;
constexpr double kStepAgreeCents = 25.0;
constexpr size_t kStepMinFrames = 6;
// A held bend is placed from its end back by the length that its depth needs to lose the time the
// beats lost; frames up to this many in a row that match nothing may lie inside it.
constexpr size_t kHeldGapFrames = 2;
constexpr size_t kMaxHeldFrames = 40; // the longest brake
// A hand moves the whole record: against its reference a bent frame matches far better at the
// shift than at pitch. Where one part of the music bends (a lead, a bass slide, a riser) or a
// frame holds other notes that happen to fit a shift, the parts that held still match at pitch and
// the gain of the shift over it stays small. Touches and brakes gain 0.3 or more on average over
// their bent frames; such notes of the music gain under 0.25.
constexpr double kMinShiftGain = 0.28;
// Harmonic music matches itself fairly well a minor third away (partials 5:6), so a brake's
// 300-cent frames keep much of their match at pitch: a brake gains less, and the beats must
// confirm it anyway.
constexpr double kMinBrakeShiftGain = 0.2;
// A run of at most this many frames (150 ms of audio) shows too little of a bend to tell a hand
// from a note of the music: it is kept only where the beats moved with it, or where no tempo
// is known to read them by.
constexpr size_t kBriefFrames = 2;
// A whole tone over at most this many frames (150 ms of audio) is a note of the music stepping (a
// bass or lead note change): a hand would have to pull the platter 12 % off its speed and let it
// go again within it, and the few ms such a bend loses are within what the grids either side of
// changing notes disagree by, so the beats cannot tell it from a hand.
constexpr size_t kSnapFrames = 3;
// A brake slows the record for most of a second: it leaves the beats at least this late. A bend
// whose frames lie beyond a touch's depth (most of them, not one misread frame) that moved them
// less is a note or a new sound, not a slowed record.
constexpr double kMinBrakeLateMs = 30.0;
// Two grids' moves that agree this well (ms, or share of the move) are one move.
constexpr double kSameMoveMs = 5.0;
constexpr double kSameMoveShare = 0.25;
// A bend read from a reading or two and the beats: the share of the evidence either way that the
// turn at the bend must hold, and the bands on their own that must read its move.
constexpr double kBeatsReadTurnShare = 0.5;
constexpr int kBeatsReadBands = 2;
// A move of nearly half a beat is as likely the bars' off-beat hits read as their beats (a
// breakdown's pattern against the groove's).
constexpr double kMaxMoveBeats = 0.45;
constexpr double kClusterSeconds = 10.0;
constexpr size_t kMaxClusterNeighbours = 1;

bool debugTrace() {
    static const bool debug = std::getenv("MORROWDALE_SCAN_DEBUG") != nullptr;
    return debug;
}

// With the scan's debug flag, why a run made no dip.
std::nullopt_t dropRun(const Run& run, double frameSeconds, const char* why) {
    if (debugTrace())
        std::fprintf(stderr, "dip run %.2f-%.2f peak %.0f sign %+.0f: %s\n",
                     static_cast<double>(run.start) * frameSeconds,
                     static_cast<double>(run.end) * frameSeconds, run.peak, run.sign, why);
    return std::nullopt;
}

std::string bendNote(const Bend& bend) {
    return formatNote(96, "whole spectrum %s %.0f cents for %d ms", bend.sign > 0 ? "rose" : "fell",
                      bend.peak, bend.lengthMs);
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

struct GridCheck {
    bool counts = false;
    BeatGridEstimate grid;
};

GridCheck gridOn(const PlanarChannels& channels, uint32_t rate, double from, double to,
                 double tempo) {
    if (to - from < kMinGridSeconds) return {};
    const BeatGridEstimate grid =
        estimateBeatGridWithoutDownbeat(channels, rate, from, to, tempo, kGridTolerancePercent);
    return {grid.valid && grid.bpm > 0.0, grid};
}

// Times of the onsets in [from, to): peaks of the onset envelope above three times its mean.
std::vector<double> onsetTimes(const PlanarChannels& channels, uint32_t rate, double from,
                               double to) {
    const int32_t hop = static_cast<int32_t>(std::max<uint32_t>(1, rate / 1000));
    const auto envelope =
        lowBandEnvelope(channels, rate, static_cast<int64_t>(from * rate),
                        static_cast<int64_t>(to * rate), hop, kOnsetWindowHops, false);
    if (envelope.size() < kMinOnsetValues) return {};
    double mean = 0.0;
    for (float v : envelope) mean += v;
    mean /= static_cast<double>(envelope.size());
    std::vector<double> peaks;
    for (size_t k = 0; k + 2 < envelope.size(); ++k)
        if (envelope[k + 1] > kOnsetPeakFactor * mean && envelope[k + 1] >= envelope[k] &&
            envelope[k + 1] > envelope[k + 2])
            peaks.push_back(from + static_cast<double>(k + 1) * hop / rate);
    return peaks;
}

bool onGrid(double t, const BeatGridEstimate& grid) {
    return std::abs(gridPhase(t, grid.firstBeatSeconds, 60.0 / grid.bpm)) <= kOnsetGridSeconds;
}

// Moves a dip whose beats moved to the onset where they changed grid: the earliest of the last
// onsets before it that sit on the new grid and off the old one.
double movedStart(const PlanarChannels& channels, uint32_t rate, double start,
                  const BeatGridEstimate& before, const BeatGridEstimate& after) {
    const auto peaks = onsetTimes(channels, rate, std::max(start - kOnsetReachSeconds, 0.0), start);
    double earliest = -1.0;
    for (auto it = peaks.rbegin(); it != peaks.rend(); ++it) {
        if (!onGrid(*it, after) || onGrid(*it, before)) break;
        earliest = *it;
    }
    return earliest >= 0.0 ? std::max(earliest - kOnsetLeadSeconds, 0.0) : start;
}

// Whether the beats changed grid at the dip itself rather than somewhere else in the 8 s either
// grid covers: the onsets of the second before the dip and those of a second after it, measured
// against the old grid, must lie apart by at least half the move. Both sets take the onsets near
// the old grid or moved from it by up to the move, so a grid that is itself a little off, or a
// pattern with hits between the beats, picks the same kind of onsets on both sides.
bool movedHere(const PlanarChannels& channels, uint32_t rate, const Finding& dip,
               const BeatGridEstimate& before, double lateMs) {
    const double beat = 60.0 / before.bpm;
    const double late = lateMs / 1000.0;
    const double lowest = std::min(0.0, late) - kOnsetNearSeconds;
    const double highest = std::max(0.0, late) + kOnsetNearSeconds;
    const auto typicalPhase = [&](double from, double to, double offset) {
        std::vector<double> phases;
        for (double t : onsetTimes(channels, rate, std::max(from, 0.0), to)) {
            const double phase = gridPhase(t, before.firstBeatSeconds, beat);
            if (phase >= lowest + offset && phase <= highest + offset) phases.push_back(phase);
        }
        if (phases.empty()) return std::nan("");
        std::nth_element(phases.begin(), phases.begin() + phases.size() / 2, phases.end());
        return phases[phases.size() / 2];
    };
    const double pre = typicalPhase(dip.start - kOnsetReachSeconds, dip.start, 0.0);
    // The low band's onsets may sit a little off the grid, which is read from every band: the
    // onsets after are looked for as far off it as those before were, plus the move.
    const double post =
        typicalPhase(dip.end + kGridGapSeconds, dip.end + kGridGapSeconds + kOnsetReachSeconds,
                     std::isnan(pre) ? 0.0 : pre);
    if (debugTrace())
        std::fprintf(stderr, "dip moved here %.2f-%.2f: pre %+.1f ms post %+.1f ms late %+.1f ms\n",
                     dip.start, dip.end, pre * 1000.0, post * 1000.0, lateMs);
    // No onsets near the beats on one side (NaN): nothing shows the move here.
    return (post - pre) / late >= kMovedHereShare;
}

// The start of a record slowed for longer than its run shows: no earlier than `earliest`, and
// not before the last onset between there and the run that still sits on the old grid.
double slowedStart(const PlanarChannels& channels, uint32_t rate, double earliest, double runStart,
                   const BeatGridEstimate& before) {
    if (!(earliest < runStart)) return runStart;
    double start = earliest;
    for (double t : onsetTimes(channels, rate, std::max(earliest, 0.0), runStart))
        if (onGrid(t, before)) start = t;
    return start;
}

// Where a record slowed for a while and let go. A brake of most of a second loses a beat's
// worth of time or more, so the frames, whose references fill with bent music, place it poorly;
// the beats place it better. The onset envelope around the stretch is compared with the same
// music whole bars earlier, read through the warp of a candidate stretch: at speed before it,
// slowed by the bend's profile in it, `late` behind after it; the stretch lasts as long as the
// profile needs to lose `late`. Two profiles are tried: a hand held on the record (the speed
// steps down and back) and a brake (the speed falls steadily, then recovers).
struct WarpFit {
    double start = std::nan(""); // NaN: nothing fits clearly
    double seconds = 0.0;
    double score = -1.0;
    int profile = 0; // 0 held, 1 brake
};

// The best start in [from, to] of a stretch bent `cents` deep at its deepest that left the
// beats `late` seconds behind, at `bpm`. The start is given only when the warp explains the
// music at all (kMinWarpScore) and one profile fits clearly better than the other: a brake
// loses little time at first, so a held bend starting later fits it nearly as well.
WarpFit fittedSlowStretch(const PlanarChannels& channels, uint32_t rate, double from, double to,
                          double cents, double late, double bpm) {
    if (!(late > 0.0) || !(cents > 0.0) || !(bpm > 0.0) || !(to >= from) || rate == 0) return {};
    const int32_t hop = static_cast<int32_t>(std::max<uint32_t>(1, rate / 1000));
    const double step = static_cast<double>(hop) / rate;
    // Each profile's speed, step by step over its stretch.
    std::vector<double> speeds[2];
    for (int p : {0, 1}) {
        const auto speedAt = [&](double x) {
            const double depth = p == 0 ? 1.0 : (x < 0.75 ? x / 0.75 : (1.0 - x) / 0.25);
            return std::exp2(-cents * depth / 1200.0);
        };
        double loss = 0.0;
        for (int i = 0; i < kProfileSteps; ++i) loss += 1.0 - speedAt((i + 0.5) / kProfileSteps);
        const double seconds = late / (loss / kProfileSteps);
        if (!(seconds <= kMaxBrakeSeconds)) return {};
        speeds[p].resize(static_cast<size_t>(seconds / step));
        for (size_t k = 0; k < speeds[p].size(); ++k)
            speeds[p][k] = speedAt((static_cast<double>(k) + 0.5) / speeds[p].size());
    }
    const double longest = static_cast<double>(std::max(speeds[0].size(), speeds[1].size())) * step;
    const double bar = 4.0 * 60.0 / bpm;
    const double w0 = from - kWarpMarginSeconds, w1 = to + longest + kWarpMarginSeconds;
    const int minBars = static_cast<int>(std::ceil((w1 - w0 + kWarpMarginSeconds) / bar));
    const double e0 =
        w0 - (minBars + kReferenceChoices - 1) * bar - kPreWarpSeconds - kWarpMarginSeconds;
    if (e0 < 0.0) return {};
    const auto env =
        lowBandEnvelope(channels, rate, static_cast<int64_t>(e0 * rate),
                        static_cast<int64_t>(std::ceil(w1 * rate)), hop, kOnsetWindowHops, false);
    const auto at = [&](double t) {
        const double k = std::round((t - e0) / step);
        return k >= 0.0 && k < static_cast<double>(env.size()) ? env[static_cast<size_t>(k)] : 0.0f;
    };
    const auto series = [&](double start, double seconds) {
        std::vector<double> out(static_cast<size_t>(seconds / step));
        for (size_t i = 0; i < out.size(); ++i) out[i] = at(start + static_cast<double>(i) * step);
        return out;
    };
    // The reference lies whole bars back, before the window; of the first few that do, the one
    // whose bars best match the music just before the window (drums vary from bar to bar).
    const auto pre = series(w0 - kPreWarpSeconds, kPreWarpSeconds);
    double back = 0.0, backScore = -2.0;
    for (int k = minBars; k < minBars + kReferenceChoices; ++k) {
        const double score =
            pearson(pre, series(w0 - kPreWarpSeconds - k * bar, kPreWarpSeconds)).value_or(-1.0);
        if (score > backScore) back = k * bar, backScore = score;
    }
    const auto x = series(w0, w1 - w0);
    std::vector<double> y(x.size());
    // Candidate starts every kCoarseSteps steps, then every step around the best of them: the
    // fit changes smoothly over the envelope's 10-ms window.
    const size_t starts = static_cast<size_t>(std::floor((to - from) / step)) + 1;
    const size_t lead = static_cast<size_t>(std::lround(kWarpMarginSeconds / step));
    WarpFit best[2];
    for (int p : {0, 1}) {
        const size_t length = speeds[p].size();
        // The fit of the stretch starting j steps after `from`. The mix's step i before the
        // stretch plays the source at the same time, in it at the profile's speed, and after
        // it `late` behind.
        const auto fit = [&](size_t j) {
            const size_t first = lead + j;
            double u = w0;
            for (size_t i = 0; i < x.size(); ++i) {
                const double t = w0 + static_cast<double>(i) * step;
                if (i < first)
                    u = t;
                else if (i < first + length)
                    u += step * speeds[p][i - first];
                else
                    u = t - late;
                y[i] = at(u - back);
            }
            return WarpFit{w0 + static_cast<double>(first) * step,
                           static_cast<double>(length) * step, pearson(x, y).value_or(-1.0), p};
        };
        size_t coarse = 0;
        for (size_t j = 0; j < starts; j += kCoarseSteps) {
            const WarpFit f = fit(j);
            if (f.score > best[p].score) best[p] = f, coarse = j;
        }
        for (size_t j = coarse > kCoarseSteps ? coarse - kCoarseSteps : 0;
             j < std::min(starts, coarse + kCoarseSteps + 1); ++j) {
            if (j % kCoarseSteps == 0) continue;
            const WarpFit f = fit(j);
            if (f.score > best[p].score) best[p] = f;
        }
    }
    const int winner = best[0].score >= best[1].score ? 0 : 1;
    if (best[winner].score < kMinWarpScore ||
        best[1 - winner].score > kWarpRivalShare * best[winner].score)
        return {};
    return best[winner];
}

// Whether the beats moved the bend's way (`withBendMs`) by about the time its frames lost. The
// frames undercount a bend (those across its edges are only partly bent), so the beats may show
// up to twice the loss.
bool nearTheLoss(const Bend& bend, double withBendMs) {
    return withBendMs >= kLossAgreesLow * bend.lossMs &&
           withBendMs <= kLossAgreesHigh * bend.lossMs + kMinShiftMs;
}

// Beats that moved the way of a touch by about the time its frames lost, where that loss is
// audible: a grid that changed elsewhere within the 8 s either grid covers would have to match
// the bend's own loss by chance. Weaker than onsets that moved at the bend itself: a step of the
// music a few seconds after a real touch has the touch's move in its grids, so a whole-tone bend
// is not taken on this alone.
bool lostAsBent(const Bend& bend, double withBendMs) {
    return bend.lossMs >= kAudibleLossMs && nearTheLoss(bend, withBendMs);
}

// Beats that moved by about the time the bend lost, and by at least as much as the grids tell
// apart: the record moved with the bend, however shallow.
bool movedAsLost(const Bend& bend, double withBendMs) {
    return withBendMs >= kMinShiftMs && nearTheLoss(bend, withBendMs);
}

bool isWholeTone(double cents) {
    return std::abs(cents - kWholeToneCents) <= kStepToleranceCents;
}

// Whether a bend reads a whole tone at its deepest or on most of its frames: the music stepping
// (a bass line, a riff) reads so, a hand bends by any amount.
bool stepsAWholeTone(const Bend& bend) {
    return isWholeTone(bend.peak) || isWholeTone(bend.typical);
}

enum class Timing {
    Unknown, // no grid on one side, or the two disagree on the tempo: nothing can be said
    Held,    // the beats land where they did, within 8 ms
    Moved,
    Faster, // the tempo after is faster than before (by more than the grids can disagree) …
    Slower  // … or slower: the speed changed and stayed, no bend that returns
};

struct TimingCheck {
    Timing timing = Timing::Unknown;
    double lateMs = 0.0;      // how much later the beats land afterwards
    double tempoChange = 0.0; // tempo after ÷ tempo before − 1
    BeatGridEstimate before;
    BeatGridEstimate after;
};

TimingCheck compareGrids(const PlanarChannels& channels, uint32_t rate, double tempo,
                         const Finding& dip) {
    const double audioSeconds = static_cast<double>(channels[0].size()) / rate;
    const GridCheck before = gridOn(channels, rate, std::max(dip.start - kGridReachSeconds, 0.0),
                                    std::min(audioSeconds, dip.start - kGridGapSeconds), tempo);
    const GridCheck after = gridOn(channels, rate, std::max(dip.end + kGridGapSeconds, 0.0),
                                   std::min(audioSeconds, dip.end + kGridReachSeconds), tempo);
    if (!before.counts || !after.counts) return {};
    const double change = after.grid.bpm / before.grid.bpm - 1.0;
    if (!(std::abs(change) < kSameTempo))
        return {change > 0.0 ? Timing::Faster : Timing::Slower, 0.0, change, before.grid,
                after.grid};
    const double b = 60.0 / before.grid.bpm;
    const double a = 60.0 / after.grid.bpm;
    double shift = gridPhase(dip.start, after.grid.firstBeatSeconds, a) -
                   gridPhase(dip.start, before.grid.firstBeatSeconds, b);
    if (shift > b / 2.0)
        shift -= b;
    else if (shift < -b / 2.0)
        shift += b;
    const double shiftMs = shift * 1000.0;
    return {std::abs(shiftMs) >= kMinShiftMs ? Timing::Moved : Timing::Held, -shiftMs, change,
            before.grid, after.grid};
}

bool levelFell(const LevelFrames& lf, const Finding& dip) {
    if (lf.level.empty()) return false;
    const size_t levels = lf.level.size();
    const size_t first = std::min(
        levels - 1, static_cast<size_t>(std::max(0.0, std::floor(dip.start / lf.seconds))));
    const size_t last = std::max(
        first + 1,
        std::min(levels, static_cast<size_t>(std::max(0.0, std::floor(dip.end / lf.seconds))) + 1));
    float lowest = 0.0f;
    for (size_t f = first; f < last; ++f) lowest = std::min(lowest, lf.level[f]);
    std::vector<float> scratch;
    const float median = contextMedian(
        lf.level, first, static_cast<size_t>(std::floor(kNearRadiusSeconds / lf.seconds)),
        static_cast<size_t>(std::floor(kNearExcludedSeconds / lf.seconds)), scratch);
    return median - lowest >= kLevelFallDb;
}

// The length a dip's note gives: whole frames of 50 ms.
int noteLengthMs(const Finding& dip) {
    return static_cast<int>(std::lround((dip.end - dip.start) / kFrameSeconds)) * 50;
}

// A bend held at one depth loses time at one rate: the beats' move and the depth give its length,
// and its end (found by its last frames) its start. NaN when the hold says nothing about the
// start: no held extent, a move against the bend, or a start earlier than the frames allow
// (those before the run that are clearly at pitch did not hold it).
double heldStart(const Bend& bend, double lateMs) {
    if (!bend.held) return std::nan("");
    const HeldExtent& held = *bend.held;
    const double withBend = -bend.sign * lateMs / 1000.0;
    const double lossRate = std::abs(std::exp2(bend.sign * held.depth / 1200.0) - 1.0);
    if (!(withBend > 0.0) || !(lossRate > 0.0)) return std::nan("");
    const double start = held.end - withBend / lossRate;
    if (start < held.floor - kFrameSeconds) return std::nan("");
    return start;
}

// Moves the dip to where its hold started when that lies more than a frame before the run's own
// start. False when the hold says nothing about the start.
bool placedByHold(Bend& bend, double lateMs, Finding& dip) {
    const double start = heldStart(bend, lateMs);
    if (std::isnan(start)) return false;
    // A touch held from where the run began: the run placed it, and nothing before it needs
    // looking for. (A brake's run is placed by the warp of its beats, which fits it closer.)
    if (std::abs(start - dip.start) <= kFrameSeconds) {
        if (bend.brake) return false;
    } else {
        if (!(start < dip.start)) return false;
        dip.start = std::max(start, 0.0);
    }
    dip.end = std::max(dip.end, bend.held->end);
    bend.lengthMs = noteLengthMs(dip);
    return true;
}

// Whether the onsets show the beats moving at the bend. A run that holds only some frames of a
// hold lies inside the bend: the onsets of the second before it already lag, and those just after
// it still do, which can hide the move. Where the hold places the bend (by the grids' move, itself
// a few ms off), the onsets either side of the hold are read as well, and either showing the move
// is enough.
bool movedAtBend(const PlanarChannels& channels, uint32_t rate, const Bend& bend,
                 const Finding& dip, const BeatGridEstimate& before, double lateMs,
                 double longestSeconds) {
    if (movedHere(channels, rate, dip, before, lateMs)) return true;
    const double start = heldStart(bend, lateMs);
    if (!std::isnan(start)) {
        Finding span = dip;
        span.start = std::min(span.start, std::max(start, 0.0));
        span.end = std::max(span.end, bend.held->end);
        if ((span.start != dip.start || span.end != dip.end) &&
            movedHere(channels, rate, span, before, lateMs))
            return true;
    }
    // A run that holds only the start or only the end of a longer bend (the rest of it matched
    // nothing clearly) lies inside the bend: the onsets either side of the run still lag, or
    // already do. Held at its typical depth, the bend lasted as long as it needs to lose what the
    // beats lost; it began where the run begins or ended where the run ends.
    const double depth = bend.typical > 0.0 ? bend.typical : bend.peak;
    const double lossRate = std::abs(std::exp2(bend.sign * depth / 1200.0) - 1.0);
    const double withBend = -bend.sign * lateMs / 1000.0;
    if (!(withBend > 0.0) || !(lossRate > 0.0)) return false;
    const double length = withBend / lossRate;
    const double runLength = dip.end - dip.start;
    if (length <= runLength + kFrameSeconds || length > longestSeconds) return false;
    for (const bool fromStart : {true, false}) {
        Finding span = dip;
        if (fromStart)
            span.end = dip.start + length;
        else
            span.start = std::max(dip.end - length, 0.0);
        if (movedHere(channels, rate, span, before, lateMs)) return true;
    }
    return false;
}

// The beats' move across a dip as the bend can have made it: the grids either side compared at
// the window tempo, a move of half a beat taken for none or read half a beat over where the bend
// can have made that, and a move the bars either side do not line up at taken for none. Also
// the move with the bend (ms) as read before a move the bend cannot have made is set aside.
struct BeatsMove {
    TimingCheck check;
    double withBendMs = 0.0;
};
BeatsMove beatsMoveOfBend(const PlanarChannels& channels, uint32_t rate,
                          const std::vector<double>& windowTempos, const Bend& bend,
                          const Finding& dip, double longest) {
    const double tempo = windowTempoAt(windowTempos, dip.start);
    TimingCheck check = tempo > 0.0 ? compareGrids(channels, rate, tempo, dip) : TimingCheck{};
    const TimingCheck read = check;
    // A fall makes the beats land late, a rise early. Beats that moved clearly against the bend,
    // or further than a bend this deep could have moved them in the longest touch (or brake),
    // were not moved by it: one of the two grids is off and says nothing.
    const double mostMs = (1.0 - std::exp2(-bend.peak / 1200.0)) * longest * 1000.0;
    const auto bendMoved = [&](double lateMs) {
        const double withBend = -bend.sign * lateMs;
        return withBend > -kMinShiftMs && withBend <= mostMs + kMinShiftMs;
    };
    // Each grid is read from the strongest onsets, which in breakbeats and half-time drums (a
    // kick half a beat off) may sit on the off-beat on one side of the bend and on the beat on
    // the other: a move of half a beat says nothing, and a move the bend cannot have made is
    // read half a beat over where the bend can have made that. Not for a single frame or a
    // whole tone, which are as often the music's own notes, nor for readings scattered through
    // busy music, which rest on the beats alone: their beats must move as read.
    if (check.timing == Timing::Moved) {
        const double halfBeatMs = 30000.0 / check.before.bpm;
        if (std::abs(std::abs(check.lateMs) - halfBeatMs) < kMinShiftMs) {
            check = TimingCheck{};
        } else if (!bendMoved(check.lateMs) && !bend.lone && !bend.scattered &&
                   !stepsAWholeTone(bend)) {
            for (const double over : {halfBeatMs, -halfBeatMs}) {
                const double lateMs = check.lateMs + over;
                if (std::abs(lateMs) >= kMinShiftMs && std::abs(lateMs) < halfBeatMs &&
                    bendMoved(lateMs)) {
                    check.lateMs = lateMs;
                    check.after.firstBeatSeconds += over / 1000.0;
                    break;
                }
            }
        }
    }
    double withBendMs = -bend.sign * check.lateMs;
    if (check.timing == Timing::Moved && !bendMoved(check.lateMs)) check = TimingCheck{};
    // A record that lost time plays the bars after the bend as the bars before it, that much
    // later. Where the bars either side do not line up at the move, the grids read a change of
    // the pattern (a syncopated part, a splice half a beat over) as one, and say nothing.
    if (check.timing == Timing::Moved &&
        barsDisagreeWithMove(barsAcross(channels, rate, dip.start, dip.end, 60.0 / check.before.bpm,
                                        check.lateMs / 1000.0, kGridReachSeconds, kGridGapSeconds)))
        check = TimingCheck{};
    // Grids that read a move the bend cannot have made, or one the bars do not line up at, may
    // each have locked onto another hit, and grids a little apart in tempo may each have read it
    // a little off: the bars either side, folded on their own, say what moved. (Scattered
    // readings rest on the beats alone, and need the grids of one speed or the bars.) Grids read
    // from the strongest onsets of 8 s also blur a move of 10 to 20 ms into none, or into a few
    // ms the other way: where they read the beats held, if a little the bend's way (or any way
    // after a bend both sides of its frames show clearly), after a bend that should have moved
    // them audibly, the bars count only where they moved by about what the bend lost. Bars that
    // vary too much to be read across whole bars may still show the move band by band (not across a
    // change of speed, where no fold holds, nor for a brake, whose depth is as often another
    // part's note).
    const bool speedRead = check.timing == Timing::Faster || check.timing == Timing::Slower ||
                           (bend.scattered && check.timing == Timing::Moved &&
                            std::abs(check.tempoChange) >= kScatteredSameTempo);
    const bool clearBend = !bend.needsBeats && !bend.brief && !bend.scattered && !bend.thin;
    const bool heldDespiteBend = check.timing == Timing::Held && bend.lossMs >= kMinShiftMs &&
                                 (withBendMs >= kLossShown * bend.lossMs || clearBend);
    if ((check.timing == Timing::Unknown && read.timing == Timing::Moved) || speedRead ||
        heldDespiteBend) {
        double lateMs = lateAcrossBars(channels, rate, dip.start, dip.end, tempo);
        if (std::isnan(lateMs) && !speedRead && !bend.brake)
            lateMs = lateAcrossBandFolds(channels, rate, dip.start, dip.end, tempo);
        if (std::abs(lateMs) >= kMinShiftMs && bendMoved(lateMs) &&
            (!heldDespiteBend || movedAsLost(bend, -bend.sign * lateMs))) {
            // One period folds both sides: where the grids read a change of speed, the tempo
            // held, and the grid nearer the window's tempo is the one read right.
            const auto off = [&](const BeatGridEstimate& g) {
                return std::abs(g.bpm / tempo - 1.0);
            };
            const BeatGridEstimate grid =
                speedRead && off(read.after) < off(read.before) ? read.after : read.before;
            check = {Timing::Moved, lateMs, speedRead ? 0.0 : read.tempoChange, grid, grid};
            check.after.firstBeatSeconds += lateMs / 1000.0;
            withBendMs = -bend.sign * lateMs;
        }
    }
    return {check, withBendMs};
}

// A rise that leaves the music faster, or a fall that leaves it slower, is a change of speed (a
// tempo change made with the pitch), not a bend that returns; so is any change of tempo well
// beyond what two grids of the same music disagree by.
bool speedChanged(const TimingCheck& check, const Bend& bend) {
    return check.timing == (bend.sign > 0.0 ? Timing::Faster : Timing::Slower) ||
           std::abs(check.tempoChange) >= kSpeedChanged;
}

// Whether what the beats did (no change of speed among them) rules the bend out.
bool beatsRuleOutBend(const PlanarChannels& channels, uint32_t rate, const TimingCheck& check,
                      const Bend& bend, const Finding& dip, double withBendMs, double longest) {
    // Beats known to have held show any loss of 8 ms or more.
    const double audibleMs = check.timing == Timing::Held ? kMinShiftMs : kAudibleLossMs;
    if (check.timing != Timing::Unknown && bend.lossMs >= audibleMs &&
        withBendMs < kLossShown * bend.lossMs)
        return true;
    // A frame or two shows too little of a bend to tell a hand from a note of the music (in busy
    // music, most often the bass stepping for a moment): where the beats can be read, they
    // must show the record moving, and for a whole tone, moving at the bend itself.
    if ((bend.needsBeats || bend.brief) && check.timing != Timing::Moved) return true;
    // Scattered readings say little of their own: the grids either side must be of one speed as
    // closely as the same music read twice, or the move is a change in the music (a bass line
    // stepping under drums that vary) that the grids read as one.
    if (bend.scattered && std::abs(check.tempoChange) >= kScatteredSameTempo) return true;
    if (bend.brake && bend.typical >= kMaxPeakCents && withBendMs < kMinBrakeLateMs) return true;
    const bool stepping = stepsAWholeTone(bend);
    const bool atBendOnly =
        bend.needsBeats ? (bend.thin || !bend.brake) && (bend.brake || isWholeTone(bend.peak) ||
                                                         !lostAsBent(bend, withBendMs))
                        : bend.brief && stepping;
    if (atBendOnly && !movedAtBend(channels, rate, bend, dip, check.before, check.lateMs, longest))
        return true;
    // A bend of just a whole tone that the beats do not confirm is the music stepping (a bass
    // line or a riff), not a hand: a hand bends by any amount. (A semitone is too close to the
    // depth of a common touch to be told apart this way.)
    if (check.timing != Timing::Moved && stepping) return true;
    // Nor does a move of the beats far from what its frames lost where most of them read a whole
    // tone: a riff or bass line stepping, where the grids either side read the music a little
    // differently. (One misread frame a whole tone deep in a shallower touch says less.)
    return check.timing == Timing::Moved && isWholeTone(bend.typical) &&
           !lostAsBent(bend, withBendMs);
}

// A dip the beats confirm: its confidence where they moved its way by about the time its frames
// lost, and its start where the hold, the warp of a brake's beats or the onset where the beats
// changed grid place it.
void placeByBeats(const PlanarChannels& channels, uint32_t rate, const TimingCheck& check,
                  Bend& bend, Finding& dip) {
    // The depth alone then says little of how sure it is; a shallow touch the beats confirm is a
    // hand on the record as surely as a deep one.
    if (!bend.scattered && !stepsAWholeTone(bend) && movedAsLost(bend, -bend.sign * check.lateMs))
        dip.confidence = std::max(dip.confidence, kConfirmedConfidence);
    // A hold whose last frames and lost time place it needs nothing else.
    const bool held = placedByHold(bend, check.lateMs, dip);
    if (!held && bend.sign < 0.0 &&
        (bend.brake || check.lateMs > 2.0 * bend.lossMs + kAudibleLossMs)) {
        // Beats that lost much more time than the bend's frames explain: the record was slowed
        // for longer than the run shows, as in a brake. At its deepest it must have been slow for
        // at least lateMs ÷ (1 − 2^(−peak/1200)), which bounds how early it can have started. A
        // brake is placed by the warp of its beats where that fits clearly; a touch that lost
        // only tens of ms moves the onsets too little for it.
        const WarpFit fit = bend.brake
                                ? fittedSlowStretch(channels, rate, dip.start - kFitReachSeconds,
                                                    dip.start + kFrameReachSeconds, bend.peak,
                                                    check.lateMs / 1000.0, check.before.bpm)
                                : WarpFit{};
        if (!std::isnan(fit.start)) {
            dip.start = fit.start;
            dip.end = fit.start + fit.seconds;
        } else {
            const double slowest = 1.0 - std::exp2(-bend.peak / 1200.0);
            const double earliest = dip.end - check.lateMs / 1000.0 / slowest;
            dip.start = slowedStart(channels, rate, std::max(bend.slowStart, earliest), dip.start,
                                    check.before);
        }
        bend.lengthMs = noteLengthMs(dip);
    } else if (!held) {
        // The onset where the beats changed grid, unless it lies earlier than a bend this deep
        // can have started and still lost no more than the beats did: with a move of about the
        // grids' own error, an onset before the bend passes for one after it.
        const double slowest = 1.0 - std::exp2(-bend.sign * bend.peak / 1200.0);
        const double earliest = dip.end - check.lateMs / 1000.0 / slowest - kOnsetLeadSeconds;
        const double moved = movedStart(channels, rate, dip.start, check.before, check.after);
        if (moved >= earliest) dip.start = moved;
    }
}

// Whether a band of the dip's stretch, read against the music either side, lies at one of the
// bend's `depths` (cents, 0 for none).
bool aBandShows(const PlanarChannels& channels, uint32_t rate, double sign,
                std::initializer_list<double> depths, const Finding& dip) {
    return std::any_of(depths.begin(), depths.end(), [&](double depth) {
        return depth > 0.0 && bandsShowBend(channels[0], rate, dip.start, dip.end, sign * depth);
    });
}

// A bend the beats' move alone confirms (a splice moves them as well), or one the beats cannot
// judge, is shown by default only where a band shows it; otherwise its confidence falls to the
// effect's and `suffix` says so.
void lowerWhereNoBandShows(const PlanarChannels& channels, uint32_t rate, double sign,
                           std::initializer_list<double> depths, Finding& dip,
                           std::string& suffix) {
    if (!(dip.confidence > kEffectConfidence) || aBandShows(channels, rate, sign, depths, dip))
        return;
    dip.confidence = kEffectConfidence;
    suffix += ", no band shows it alone";
}

// Evidence of one side only (a run the other side never matched, readings scattered through busy
// music) rests on the beats' move, which a splice or another track's notes make as well. Read
// band by band against the music either side, a whole record bent shows its depth somewhere;
// where no band does, the move was not the bend's. (A brake's ramp smears its depth over the
// bands: it is left to its beats.) Nor does a move that falls short of the time the bend lost
// confirm it. Either lowers the dip's confidence and says so in `suffix`.
void weighOneSidedEvidence(const PlanarChannels& channels, uint32_t rate, const TimingCheck& check,
                           const Bend& bend, double withBendMs, Finding& dip, std::string& suffix) {
    const bool beatsAlone = bend.thin || bend.scattered;
    // A run with one misread deep frame shows its depth on most frames: either depth will do.
    if (beatsAlone)
        lowerWhereNoBandShows(channels, rate, bend.sign, {bend.peak, bend.typical}, dip, suffix);
    if (beatsAlone && check.timing == Timing::Moved && dip.confidence > kEffectConfidence &&
        withBendMs < kLossAgreesLow * bend.lossMs) {
        dip.confidence = kEffectConfidence;
        suffix += ", less than the bend lost";
    }
}

// Asks the beats and the level what the bend did, and gives the dip the suffix of its note.
// False when the dip is to be dropped: a bend whose pitch moved without the time (see
// kAudibleLossMs), or a brake the beats do not confirm.
bool checkTimingAndLevel(const PlanarChannels& channels, uint32_t rate,
                         const std::vector<double>& windowTempos, const LevelFrames& lf,
                         double maxTouchSeconds, Bend& bend, Finding& dip, std::string& suffix) {
    const double longest = bend.brake ? kMaxBrakeSeconds : maxTouchSeconds;
    auto [check, withBendMs] = beatsMoveOfBend(channels, rate, windowTempos, bend, dip, longest);
    if (debugTrace())
        std::fprintf(stderr, "dip beats %.2f-%.2f: timing %d late %+.1f ms tempo change %+.4f\n",
                     dip.start, dip.end, static_cast<int>(check.timing), check.lateMs,
                     check.tempoChange);
    if (speedChanged(check, bend)) return false;
    if (check.timing == Timing::Faster || check.timing == Timing::Slower) check = TimingCheck{};
    if (beatsRuleOutBend(channels, rate, check, bend, dip, withBendMs, longest)) return false;

    if (check.timing == Timing::Moved) {
        placeByBeats(channels, rate, check, bend, dip);
        suffix = formatNote(64, ", beats land %+.0f ms afterwards", check.lateMs);
        dip.magnitude = check.lateMs;
    } else if (levelFell(lf, dip)) {
        suffix = ", level fell with it";
    } else if (check.timing == Timing::Held) {
        dip.confidence = std::min(dip.confidence, kEffectConfidence);
        suffix = " — timing and level unchanged: likely the track's own effect";
    }
    // A bend that would have moved the beats by as much as the grids tell apart, where they
    // cannot say whether it did (grids a little apart in tempo, or none on one side), stands on
    // its bands: a whole record bent shows its depth in one of them, and the bend keeps the
    // confidence of its depth; where none does, a level that fell with it does not make up for
    // the beats (busy music often dips in level). A bend of a few frames shows too little to
    // tell a hand from the music's notes stepping together, which the bands read bent as well:
    // it stays unconfirmed, and where no band shows it either (another track's notes over a
    // false start), nothing says a hand made it.
    if (check.timing == Timing::Unknown && bend.lossMs >= kMinShiftMs) {
        if (bend.lengthMs > static_cast<int>(kSnapFrames) * 50)
            lowerWhereNoBandShows(channels, rate, bend.sign, {bend.peak, bend.typical}, dip,
                                  suffix);
        else if (aBandShows(channels, rate, bend.sign, {bend.peak, bend.typical}, dip))
            dip.confidence = std::min(dip.confidence, kEffectConfidence);
        else
            return false;
    }
    weighOneSidedEvidence(channels, rate, check, bend, withBendMs, dip, suffix);
    // A hand bends the whole record, which loses (or gains) the time of the bend: its beats land
    // late (early) afterwards. A whole texture stepping a semitone or two for a few hundred ms,
    // as a finished record's own riffs and chord changes do, holds its beats. A bend whose beats
    // were not read moving is listed, below the confidence shown.
    if (check.timing != Timing::Moved) dip.confidence = std::min(dip.confidence, kEffectConfidence);
    return true;
}

} // namespace

// A hand that slowed the record leaves every bar after it late by the time it lost (early where
// it pushed). The readings say where and how deep; the beats, that the record moved.
std::optional<Dip> dipReadByBeats(const PlanarChannels& channels, uint32_t rate,
                                  const std::vector<double>& windowTempos, const LoneReadings& g,
                                  double frameSeconds, double maxTouchSeconds) {
    if (channels.empty() || rate == 0 || g.end <= g.start || !(frameSeconds > 0.0) ||
        !(g.cents > 0.0))
        return std::nullopt;
    // A whole tone is the music stepping (a bass line, a riff) as often as not.
    if (isWholeTone(g.cents)) return std::nullopt;
    const double start = static_cast<double>(g.start) * frameSeconds;
    const double end = static_cast<double>(g.end - 1) * frameSeconds +
                       static_cast<double>(kShiftFrameSamples) / rate;
    const double tempo = windowTempoAt(windowTempos, start);
    if (!(tempo > 0.0)) return std::nullopt;
    // Deeper than a touch only a brake, which slows the record.
    const bool brake = g.cents >= kMaxPeakCents;
    if (brake && g.sign > 0.0) return std::nullopt;
    const double longest = brake ? kMaxBrakeSeconds : maxTouchSeconds;
    const double from = std::max(start - longest, 0.0);
    const TimingJump jump = locateTimingJump(channels, rate, from, end + longest, tempo);
    const double lossRate = std::abs(std::exp2(g.sign * g.cents / 1200.0) - 1.0);
    // The move the depth can have made in the longest touch (or brake), at most 0.45 of a beat.
    const auto inReach = [&](double lateMs, double beat) {
        const double withBendMs = -g.sign * lateMs;
        return withBendMs >= kAudibleLossMs &&
               withBendMs <= lossRate * longest * 1000.0 + kMinShiftMs &&
               std::abs(lateMs) <= kMaxMoveBeats * beat * 1000.0;
    };
    // The record lost that time over as long as the depth needs, around the readings.
    const auto bendSeconds = [&](double lateMs) {
        return std::max(-g.sign * lateMs / 1000.0 / lossRate, end - start);
    };
    // Whether the onsets of the second before the earliest start such a bend can have had, and
    // of a second after its latest end, show the move against the grid before it.
    const auto onsetsMoved = [&](double lateMs) {
        const double seconds = bendSeconds(lateMs);
        Finding span{kPitchDip, std::max(start - seconds, 0.0), end + seconds, 0.0, {}};
        const GridCheck grid = gridOn(channels, rate, std::max(span.start - kGridReachSeconds, 0.0),
                                      span.start - kGridGapSeconds, tempo);
        return grid.counts && movedHere(channels, rate, span, grid.grid, lateMs);
    };
    double lateMs = std::nan("");
    if (jump.valid && jump.acrossMatch > 0.0 && inReach(jump.step * 1000.0, jump.beat) &&
        jump.bandsAgreeing >= kBeatsReadBands) {
        // The music turns to the bars after moved no earlier than the bend's length before the
        // readings, nor later than a beat after the bend. Most of the evidence either way lies in
        // that turn, or the onsets either side of the bend show the move, and the bands on their
        // own read the same move: a chord against a reference read bent beside a grid that
        // drifts, or a pattern that changes, leaves the evidence spread over the stretch.
        const double seconds = bendSeconds(jump.step * 1000.0);
        const bool turnHere = jump.at >= start - seconds - kFrameReachSeconds &&
                              jump.at <= end + seconds + jump.beat &&
                              jump.turnShare >= kBeatsReadTurnShare;
        if (turnHere || (!brake && onsetsMoved(jump.step * 1000.0))) lateMs = jump.step * 1000.0;
    } else if (jump.valid && !(jump.acrossMatch > 0.0) && !brake &&
               inReach(jump.step * 1000.0, jump.beat)) {
        // Bars that vary too much to be read across whole bars, where the grids either side read
        // a move the bend can have made: the bands' folds give the move, and the onsets either
        // side of the bend must show it. (A reading as deep as a brake is as often another part's
        // note: its move must be pinned at the turn.)
        const double folded = lateAcrossBandFolds(channels, rate, from, end + longest, tempo);
        if (!std::isnan(folded) && inReach(folded, 60.0 / tempo) && onsetsMoved(folded))
            lateMs = folded;
    }
    if (std::isnan(lateMs)) return std::nullopt;
    const double withBendMs = -g.sign * lateMs;
    const double seconds = bendSeconds(lateMs);
    Dip dip;
    dip.bend.sign = g.sign;
    dip.bend.peak = g.cents;
    dip.bend.typical = g.cents;
    dip.bend.brake = brake;
    dip.bend.lossMs = withBendMs;
    // The beats confirm it as surely as they confirm a run of bent frames, however shallow.
    dip.finding = {kPitchDip,
                   start,
                   start + seconds,
                   std::max(std::min(g.cents / 100.0, 1.0), kConfirmedConfidence),
                   {}};
    dip.finding.magnitude = lateMs;
    dip.bend.lengthMs = noteLengthMs(dip.finding);
    dip.suffix = formatNote(64, ", beats land %+.0f ms afterwards", lateMs);
    // As for any bend one side read: the beats' move alone, which a splice also makes, is shown
    // by default only where a band of the stretch lies at the bend's depth.
    lowerWhereNoBandShows(channels, rate, g.sign, {g.cents}, dip.finding, dip.suffix);
    return dip;
}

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

void findPitchDips(const PlanarChannels& channels, uint32_t rate, const Options& options,
                   Findings& findings, const StageReporter& reporter,
                   const std::vector<double>& windowTempos, size_t workers) {
    if (channels.empty() || rate == 0 ||
        static_cast<double>(channels[0].size()) < kMinAudioSeconds * rate)
        return;
    // The level curve the dip checks read depends on the audio alone: it is worked out beside
    // the pitch shifts rather than after them, where the scan would wait for it.
    LevelFrames lf;
    const auto readLevels = [&] { lf = levelFrames(channels[0], rate); };
    SideTask levels(readLevels, !windowTempos.empty());
    const ShiftTrack track = measurePitchShifts(channels[0], rate, reporter, workers, windowTempos);
    if (track.centsBefore.size() < kMinShiftFrames) return;

    const size_t minFrames = std::max<size_t>(
        static_cast<size_t>(std::max(0.0, std::floor(options.touchMinSeconds / kFrameSeconds))), 2);
    const double maxFrames = std::floor(options.touchMaxSeconds / kFrameSeconds);

    const double frameSeconds = shiftFrameSeconds(rate);
    const auto maxBrakeFrames = static_cast<size_t>(std::floor(kMaxBrakeSeconds / kFrameSeconds));
    const GatheredRuns gathered = gatherBendRuns(track, minFrames, maxFrames, maxBrakeFrames);
    std::vector<Dip> dips;
    for (size_t k = 0; k < gathered.runs.size(); ++k)
        if (auto dip =
                dipOfRun(track, gathered.runs[k], k >= gathered.clear, k >= gathered.gathered,
                         maxFrames, maxBrakeFrames, frameSeconds, rate))
            dips.push_back(std::move(*dip));
    std::stable_sort(dips.begin(), dips.end(),
                     [](const Dip& a, const Dip& b) { return a.finding.start < b.finding.start; });

    // Without a tempo nothing confirms a brake; touches keep their first note and confidence.
    TimelineSpan span("dip checks");
    levels.finish();
    // Each dip's check reads the audio around it and changes only that dip: they run side by
    // side.
    std::vector<char> checked(dips.size(), 0);
    if (!windowTempos.empty() && !dips.empty()) {
        std::atomic<size_t> next{0};
        runWorkers(std::min(workers, dips.size()), [&](size_t, const ThreadGroup& group) {
            for (size_t k; !group.stopping() && (k = next.fetch_add(1)) < dips.size();) {
                Dip& dip = dips[k];
                checked[k] =
                    checkTimingAndLevel(channels, rate, windowTempos, lf, maxFrames * kFrameSeconds,
                                        dip.bend, dip.finding, dip.suffix);
                if (debugTrace())
                    std::fprintf(stderr,
                                 "dip %.2f-%.2f peak %.0f loss %.1f ms brake %d thin %d brief %d "
                                 "scattered %d needs beats %d: %s conf %.2f%s\n",
                                 dip.finding.start, dip.finding.end, dip.bend.peak, dip.bend.lossMs,
                                 dip.bend.brake, dip.bend.thin, dip.bend.brief, dip.bend.scattered,
                                 dip.bend.needsBeats, checked[k] ? "kept" : "dropped by the beats",
                                 dip.finding.confidence, dip.suffix.c_str());
            }
        });
    }
    std::vector<Dip> joined = joinBrakePieces(dips, checked, !windowTempos.empty());
    const std::vector<bool> drop = movedOnceDrops(joined);
    std::vector<Dip> kept;
    for (size_t i = 0; i < joined.size(); ++i)
        if (!drop[i]) kept.push_back(std::move(joined[i]));
    if (!windowTempos.empty()) {
        TimelineSpan readSpan("dips by beats");
        // Readings no run took, away from every dip kept: a dip's own move would confirm them.
        std::vector<LoneReadings> lone;
        for (const LoneReadings& g : loneBentReadings(track, kEdgeFrames, kBrakeLeadFrames)) {
            const bool inRun =
                std::any_of(gathered.runs.begin(), gathered.runs.end(), [&](const Run& r) {
                    return g.start <= r.end + kMergeGapFrames && r.start <= g.end + kMergeGapFrames;
                });
            const double at = static_cast<double>(g.start) * frameSeconds;
            const bool nearDip = std::any_of(kept.begin(), kept.end(), [&](const Dip& d) {
                return at >= d.finding.start - kGridReachSeconds &&
                       at <= d.finding.end + kGridReachSeconds;
            });
            if (!inRun && !nearDip) lone.push_back(g);
        }
        std::vector<std::optional<Dip>> read(lone.size());
        std::atomic<size_t> next{0};
        runWorkers(std::min(workers, lone.size()), [&](size_t, const ThreadGroup& group) {
            for (size_t k; !group.stopping() && (k = next.fetch_add(1)) < lone.size();)
                read[k] = dipReadByBeats(channels, rate, windowTempos, lone[k], frameSeconds,
                                         maxFrames * kFrameSeconds);
        });
        // Readings a little apart that one move of the beats confirms are one bend.
        const size_t before = kept.size();
        for (auto& d : read)
            if (d && std::none_of(kept.begin() + static_cast<std::ptrdiff_t>(before), kept.end(),
                                  [&](const Dip& k) { return oneMoveOfTheBeats(k, *d); }))
                kept.push_back(std::move(*d));
        std::stable_sort(kept.begin(), kept.end(), [](const Dip& a, const Dip& b) {
            return a.finding.start < b.finding.start;
        });
    }
    for (Dip& dip : kept) {
        dip.finding.note = bendNote(dip.bend);
        appendNote(dip.finding.note, 96, dip.suffix);
        findings.push_back(std::move(dip.finding));
    }
    dropClusteredBends(findings);
}

void runTouchesDetector(const PlanarChannels& channels, uint32_t rate, const Options& options,
                        const ReporterFactory& reporters, const std::vector<double>& windowTempos,
                        Findings& findings, size_t workers) {
    const StageReporter reporter = reporters ? reporters(kStageTouches) : StageReporter{};
    findPitchDips(channels, rate, options, findings, reporter, windowTempos, workers);
    if (reporter) reporter(1.0, "touches");
}

} // namespace quillbarrow::scan
