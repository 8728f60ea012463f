#include "repair/splice_search.h"

#include "analysis/band_features.h"
#include "analysis/beat_grid.h"
#include "analysis/join_measures.h"
#include "repair/splice_join.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace quillbarrow::repair {

namespace {

// Feature rows compared on each side of a join: five seconds of 40 ms rows.
constexpr double kRowsPerSecond = kBandFeatureRowsPerSecond;
constexpr int32_t kCompareRows = 125;
constexpr double kCompareSeconds = 5.0;
// Out points are tried from this far before the selection's start, candidates 0.2 s apart.
constexpr double kOutSearchSeconds = 8.0;
constexpr double kStepSeconds = 0.2;
constexpr double kStepSlack = 1e-9;
// An in point lies at least this far after its out point.
constexpr double kMinRemovalSeconds = 4.0;
// Less feature context than this and there is nothing to search.
constexpr double kMinSearchSeconds = 15.0;
// Scores: the least an out point's best pair must reach, how close to the best a candidate
// must come to compete on length, the least a valid result needs, and below what it is weak.
constexpr double kMinCandidateScore = 0.4;
constexpr double kNearBestMargin = 0.03;
constexpr double kMinValidScore = 0.5;
constexpr double kWeakScore = 0.7;
// Beat grids are estimated over 12 s before to 4 s after each point.
constexpr double kGridBeforeSeconds = 12.0;
constexpr double kGridAfterSeconds = 4.0;
// The out point snaps to the last beat at or before it plus a quarter beat…
constexpr double kOutSnapBeats = 0.25;
// …and a snapped in point must lie more than 2 s after the snapped out point.
constexpr double kMinSnappedGapSeconds = 2.0;
// Refinement radius of the in point, seconds; a valid splice removes more than half a second.
constexpr double kRefineRadiusSeconds = 0.12;
constexpr double kMinValidGapSeconds = 0.5;
// Beat length used by the band measures when no tempo is known, seconds.
constexpr double kDefaultBeatSeconds = 0.5;
constexpr size_t kNoteBytes = 160;

double beatSecondsOf(double bpm) {
    return bpm > 0.0 ? 60.0 / bpm : kDefaultBeatSeconds;
}

int64_t nearestRow(double seconds) {
    return static_cast<int64_t>(std::round(seconds * kRowsPerSecond));
}

// The feature rows of [lo, hi) and the similarity of the five seconds before two row indices.
struct Rows {
    std::vector<BandTriple> rows;
    double lo;

    bool fits(int64_t outRow, int64_t inRow) const {
        return outRow >= kCompareRows && inRow >= kCompareRows &&
               inRow <= static_cast<int64_t>(rows.size());
    }
    double similarity(int64_t outRow, int64_t inRow) const {
        return threeBandSimilarity(rows, rows, static_cast<int32_t>(outRow - kCompareRows),
                                   static_cast<int32_t>(inRow - kCompareRows), kCompareRows, 1,
                                   1.0);
    }
};

std::string spliceNote(const SpliceResult& r) {
    char buffer[kNoteBytes];
    std::snprintf(buffer, sizeof buffer,
                  "%s: %.0f %% alike, bass %.0f %%, mids %.0f %% at the join%s",
                  r.onGrid ? "on the grid" : "no clear grid", r.score * 100.0, r.bass * 100.0,
                  r.mids * 100.0, r.score < kWeakScore ? " \u2014 weak match" : "");
    return buffer;
}

} // namespace

size_t pickSpliceCandidate(std::span<const SpliceCandidate> candidates) {
    double best = -std::numeric_limits<double>::infinity();
    for (const auto& c : candidates) best = std::max(best, c.score);
    size_t chosen = candidates.size();
    for (size_t k = 0; k < candidates.size(); ++k) {
        const auto& c = candidates[k];
        if (c.score < best - kNearBestMargin) continue;
        if (chosen == candidates.size() ||
            c.in - c.out < candidates[chosen].in - candidates[chosen].out)
            chosen = k;
    }
    return chosen;
}

SpliceResult findSpliceCut(const PlanarChannels& channels, uint32_t sampleRate, double from,
                           double to, double bpm, double spanBefore, double spanAfter) {
    SpliceResult result;
    if (channels.empty() || !(to > from) || channels.front().empty() || sampleRate == 0)
        return result;
    const double r = sampleRate;
    const double duration = static_cast<double>(channels.front().size()) / r;
    const double lo = std::max(from - spanBefore - kCompareSeconds, 0.0);
    const double hi = std::min(to + spanAfter + kCompareSeconds, duration);
    if (!(hi - lo >= kMinSearchSeconds)) return result;

    const Rows rows{threeBandFeaturesOfRange(channels, sampleRate, static_cast<uint64_t>(lo * r),
                                             static_cast<uint64_t>(hi * r)),
                    lo};
    const auto rowCount = static_cast<int64_t>(rows.rows.size());

    // Out points every 0.2 s from 8 s before the selection (and 5 s into the features) up to
    // its start; for each, the best in point every 0.2 s from 4 s later (and the selection's
    // end) up to spanAfter past the selection.
    std::vector<SpliceCandidate> candidates;
    const double outFirst = std::max(lo + kCompareSeconds, from - kOutSearchSeconds);
    const double inLast = std::min(to + spanAfter, hi);
    for (int64_t b = 0; outFirst + b * kStepSeconds <= from + kStepSlack; ++b) {
        const double out = outFirst + b * kStepSeconds;
        const int64_t o = nearestRow(out - lo);
        if (o < kCompareRows) continue;
        const double inFirst = std::max(out + kMinRemovalSeconds, to);
        if (inFirst > inLast + kStepSlack) continue;
        SpliceCandidate best{out, 0.0, -std::numeric_limits<double>::infinity()};
        for (int64_t e = 0; inFirst + e * kStepSeconds <= inLast + kStepSlack; ++e) {
            const double in = inFirst + e * kStepSeconds;
            const int64_t i = nearestRow(in - lo);
            if (i < kCompareRows || i > rowCount) continue;
            const double score = rows.similarity(o, i);
            if (score > best.score) best = {out, in, score};
        }
        if (best.score >= kMinCandidateScore) candidates.push_back(best);
    }
    if (candidates.empty()) return result;
    const SpliceCandidate chosen = candidates[pickSpliceCandidate(candidates)];

    // Snap both points to the beat grids of their sides when both grids are clear.
    const double hint = bpm > 0.0 ? bpm : kBeatGridDefaultBpm;
    const double tolerance =
        bpm > 0.0 ? kBeatGridHintTolerancePercent : kBeatGridDefaultTolerancePercent;
    const BeatGridEstimate outGrid =
        estimateBeatGrid(channels, sampleRate, chosen.out - kGridBeforeSeconds,
                         chosen.out + kGridAfterSeconds, hint, tolerance, -1.0);
    const BeatGridEstimate inGrid =
        estimateBeatGrid(channels, sampleRate, chosen.in - kGridBeforeSeconds,
                         chosen.in + kGridAfterSeconds, hint, tolerance, -1.0);
    bool snapped = false;
    if (outGrid.valid && inGrid.valid && outGrid.bpm > 0.0 && inGrid.bpm > 0.0) {
        const double b1 = 60.0 / outGrid.bpm, b2 = 60.0 / inGrid.bpm;
        const double t1 = outGrid.firstBeatSeconds, t2 = inGrid.firstBeatSeconds;
        const double mo = t1 + std::floor((chosen.out - t1) / b1 + kOutSnapBeats) * b1;
        const double ni = t2 + std::round((chosen.in - t2) / b2) * b2;
        if (mo > lo + kCompareSeconds && mo <= from && ni < hi && ni >= to &&
            ni > mo + kMinSnappedGapSeconds) {
            snapped = true;
            result.onGrid = true;
            result.out = mo;
            result.in = ni;
            result.bpm = outGrid.bpm;
            const int64_t o = nearestRow(mo - lo), i = nearestRow(ni - lo);
            result.score = rows.fits(o, i) ? rows.similarity(o, i) : chosen.score;
        }
    }
    if (!snapped) {
        result.out = chosen.out;
        result.in = chosen.in;
        result.score = chosen.score;
        result.bpm = bpm;
    }

    result.in =
        refineSpliceIn(channels.front(), sampleRate, result.out, result.in, kRefineRadiusSeconds);
    joinBandMatch(channels.front(), sampleRate, result.out, result.in, beatSecondsOf(result.bpm),
                  result.bass, result.mids);
    result.valid = result.in > result.out + kMinValidGapSeconds && result.score >= kMinValidScore &&
                   result.out <= from && result.in >= to;
    result.note = spliceNote(result);
    return result;
}

SpliceResult measureSplice(std::span<const float> channel, uint32_t sampleRate, double out,
                           double in, double bpm) {
    SpliceResult result;
    result.out = out;
    result.in = refineSpliceIn(channel, sampleRate, out, in, kRefineRadiusSeconds);
    joinBandMatch(channel, sampleRate, result.out, result.in, beatSecondsOf(bpm), result.bass,
                  result.mids);
    result.valid = result.in > result.out + kMinValidGapSeconds;
    result.bpm = bpm;
    return result;
}

} // namespace quillbarrow::repair
