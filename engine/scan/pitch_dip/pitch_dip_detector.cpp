#include "scan/pitch_dip/pitch_dip_detector.h"

#include "analysis/beat_grid.h"
#include "analysis/envelopes.h"
#include "scan/grid/grid_phase.h"
#include "scan/level/level_frames.h"
#include "scan/moves_read_again.h"
#include "scan/note_text.h"
#include "scan/pearson.h"
#include "scan/pitch_dip/pitch_bands.h"
#include "scan/pitch_dip/pitch_bars_moved.h"
#include "scan/pitch_dip/pitch_dip_rules.h"
#include "scan/pitch_dip/pitch_dip_thresholds.h"
#include "scan/pitch_dip/pitch_heard_at_pitch.h"
#include "scan/pitch_dip/pitch_lone_readings.h"
#include "scan/pitch_dip/pitch_other_side.h"
#include "scan/pitch_dip/pitch_scattered.h"
#include "scan/pitch_dip/pitch_shift_track.h"
#include "scan/scan_debug.h"
#include "scan/scan_timeline.h"
#include "scan/timing_jump/timing_jump_locator.h"
#include "scan/worker_threads.h"

#include "scan/pitch_dip/pitch_dip_checks.h"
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

std::string bendNote(const Bend& bend) {
    return formatNote(96, "whole spectrum %s %.0f cents for %d ms", bend.sign > 0 ? "rose" : "fell",
                      bend.peak, bend.lengthMs);
}

// Lowers a bend shown by default that the record plays at pitch elsewhere (bendHeardElsewhere) to
// the confidence of the track's own effect, and says so.
void markHeardAtPitch(std::span<const float> samples, uint32_t rate, Dip& dip) {
    if (!(dip.finding.confidence > kEffectConfidence)) return;
    const BendHeard heard = bendHeardElsewhere(samples, rate, dip.finding.start, dip.finding.end,
                                               dip.bend.sign * dip.bend.peak, kOwnMoveApartSeconds,
                                               kHeardReachSeconds, kHeardAtPitchLikeness);
    if (scanDebug())
        std::fprintf(stderr, "dip %.2f-%.2f heard elsewhere at pitch %.3f, unbent %.3f\n",
                     dip.finding.start, dip.finding.end, heard.atPitch, heard.unbent);
    if (heard.atPitch < kHeardAtPitchLikeness || !(heard.atPitch + kUnbentClearGain > heard.unbent))
        return;
    dip.finding.confidence = kEffectConfidence;
    // The beats' move stays in the magnitude; the note says why the bend is not shown.
    dip.suffix = " — heard at pitch elsewhere: likely the record's own";
}

} // namespace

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
    std::vector<double> movedMs(dips.size(), 0.0); // the beats' move across each dip checked
    if (!windowTempos.empty() && !dips.empty()) {
        std::atomic<size_t> next{0};
        runWorkers(std::min(workers, dips.size()), [&](size_t, const ThreadGroup& group) {
            for (size_t k; !group.stopping() && (k = next.fetch_add(1)) < dips.size();) {
                TimelineSpan dipSpan("dip check");
                Dip& dip = dips[k];
                checked[k] =
                    checkTimingAndLevel(channels, rate, windowTempos, lf, maxFrames * kFrameSeconds,
                                        dip.bend, dip.finding, dip.suffix, &movedMs[k]);
                if (scanDebug())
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
    std::vector<MoveReading> beatsMoved;
    for (size_t k = 0; k < dips.size(); ++k)
        if (movedMs[k] != 0.0) beatsMoved.push_back({dips[k].finding.start, movedMs[k]});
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
            for (size_t k; !group.stopping() && (k = next.fetch_add(1)) < lone.size();) {
                TimelineSpan readingSpan("beats reading");
                read[k] = dipReadByBeats(channels, rate, windowTempos, lone[k], frameSeconds,
                                         maxFrames * kFrameSeconds);
            }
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
    for (const Dip& dip : kept)
        if (dip.finding.magnitude != 0.0)
            beatsMoved.push_back({dip.finding.start, dip.finding.magnitude});
    // The beats' move of a bend that the record makes again and again is a turn between its
    // own parts (moves_read_again.h), not a hand on it.
    std::erase_if(kept, [&](const Dip& dip) {
        const double moved = dip.finding.magnitude;
        const bool again = std::abs(moved) >= kDipMoveAgainLeastMs &&
                           movesReadAgain(dip.finding.start, dip.finding.end, std::span(&moved, 1),
                                          beatsMoved, kDipMoveAgain) >= kDipMoveRepeats;
        if (again && scanDebug())
            std::fprintf(stderr, "dip %.2f: the beats' move %+.1f ms is the record's own\n",
                         dip.finding.start, moved);
        return again;
    });
    // A bend the record plays again at pitch is a step of its own music, not a hand on it.
    {
        TimelineSpan heardSpan("dips heard elsewhere");
        std::atomic<size_t> next{0};
        runWorkers(std::min(workers, std::max<size_t>(kept.size(), 1)),
                   [&](size_t, const ThreadGroup& group) {
                       for (size_t k; !group.stopping() && (k = next.fetch_add(1)) < kept.size();)
                           markHeardAtPitch(channels[0], rate, kept[k]);
                   });
    }
    for (Dip& dip : kept) {
        if (scanDebug())
            std::fprintf(
                stderr,
                "dip found %.2f-%.2f: conf %.2f peak %.0f typical %.0f sign %+.0f loss %.1f "
                "late %+.1f brake %d thin %d brief %d scattered %d needs %d%s\n",
                dip.finding.start, dip.finding.end, dip.finding.confidence, dip.bend.peak,
                dip.bend.typical, dip.bend.sign, dip.bend.lossMs, dip.finding.magnitude,
                dip.bend.brake, dip.bend.thin, dip.bend.brief, dip.bend.scattered,
                dip.bend.needsBeats, dip.suffix.c_str());
        dip.finding.note = bendNote(dip.bend);
        appendNote(dip.finding.note, 96, dip.suffix);
        findings.push_back(std::move(dip.finding));
    }
    dropClusteredBends(findings);
}

void runPitchDipsDetector(const ScanReadings& r, Findings& findings) {
    const StageReporter reporter = r.reporter(kStageTouches);
    // As many workers as the other stages: on real records the dips' checks against the beats
    // outlast every other stage, and the pitch track's helpers hold only 3 MB of spectra each.
    findPitchDips(r.mix, r.rate, r.options, findings, reporter, r.windowTempos, r.workers);
    if (reporter) reporter(1.0, "touches");
}

} // namespace quillbarrow::scan
