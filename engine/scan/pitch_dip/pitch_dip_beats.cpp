#include "scan/pitch_dip/pitch_dip_beats.h"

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

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>

namespace quillbarrow::scan::pitch_dip {

GridCheck gridOn(const PlanarChannels& channels, uint32_t rate, double from, double to,
                 double tempo) {
    if (to - from < kMinGridSeconds) return {};
    const BeatGridEstimate grid =
        estimateBeatGridWithoutDownbeat(channels, rate, from, to, tempo, kGridTolerancePercent);
    return {grid.valid && grid.bpm > 0.0, grid};
}

namespace {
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
} // namespace

namespace {
bool onGrid(double t, const BeatGridEstimate& grid) {
    return std::abs(gridPhase(t, grid.firstBeatSeconds, 60.0 / grid.bpm)) <= kOnsetGridSeconds;
}
} // namespace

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
    if (scanDebug())
        std::fprintf(stderr, "dip moved here %.2f-%.2f: pre %+.1f ms post %+.1f ms late %+.1f ms\n",
                     dip.start, dip.end, pre * 1000.0, post * 1000.0, lateMs);
    // No onsets near the beats on one side (NaN): nothing shows the move here.
    return (post - pre) / late >= kMovedHereShare;
}

double slowedStart(const PlanarChannels& channels, uint32_t rate, double earliest, double runStart,
                   const BeatGridEstimate& before) {
    if (!(earliest < runStart)) return runStart;
    double start = earliest;
    for (double t : onsetTimes(channels, rate, std::max(earliest, 0.0), runStart))
        if (onGrid(t, before)) start = t;
    return start;
}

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

namespace {
// Whether the beats moved the bend's way (`withBendMs`) by about the time its frames lost. The
// frames undercount a bend (those across its edges are only partly bent), so the beats may show
// up to twice the loss.
bool nearTheLoss(const Bend& bend, double withBendMs) {
    return withBendMs >= kLossAgreesLow * bend.lossMs &&
           withBendMs <= kLossAgreesHigh * bend.lossMs + kMinShiftMs;
}
} // namespace

bool lostAsBent(const Bend& bend, double withBendMs) {
    return bend.lossMs >= kAudibleLossMs && nearTheLoss(bend, withBendMs);
}

bool movedAsLost(const Bend& bend, double withBendMs) {
    return withBendMs >= kMinShiftMs && nearTheLoss(bend, withBendMs);
}

bool isWholeTone(double cents) {
    return std::abs(cents - kWholeToneCents) <= kStepToleranceCents;
}

bool stepsAWholeTone(const Bend& bend) {
    return isWholeTone(bend.peak) || isWholeTone(bend.typical);
}

namespace {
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
} // namespace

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

int noteLengthMs(const Finding& dip) {
    return static_cast<int>(std::lround((dip.end - dip.start) / kFrameSeconds)) * 50;
}

namespace {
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
} // namespace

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

} // namespace quillbarrow::scan::pitch_dip
