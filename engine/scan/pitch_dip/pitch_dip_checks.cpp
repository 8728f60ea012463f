#include "scan/pitch_dip/pitch_dip_checks.h"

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

namespace quillbarrow::scan::pitch_dip {
namespace {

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

} // namespace

bool checkTimingAndLevel(const PlanarChannels& channels, uint32_t rate,
                         const std::vector<double>& windowTempos, const LevelFrames& lf,
                         double maxTouchSeconds, Bend& bend, Finding& dip, std::string& suffix,
                         double* movedMs) {
    const double longest = bend.brake ? kMaxBrakeSeconds : maxTouchSeconds;
    auto [check, withBendMs] = beatsMoveOfBend(channels, rate, windowTempos, bend, dip, longest);
    if (movedMs) *movedMs = check.timing == Timing::Moved ? check.lateMs : 0.0;
    if (scanDebug())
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

} // namespace quillbarrow::scan::pitch_dip

namespace quillbarrow::scan {
using namespace pitch_dip;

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

} // namespace quillbarrow::scan
