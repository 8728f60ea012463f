#include "repair/anchor_search.h"

#include "analysis/chunked_work.h"
#include "analysis/join_measures.h"
#include "repair/anchor_search_steps.h"
#include "repair/join_placement.h"
#include "repair/speed_refine.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

namespace quillbarrow::repair {

namespace {

constexpr double kRowsPerSecond = 25.0;
// Anchor length caps (rows): 4 s in guided mode, 10 s otherwise; never more than a quarter of
// the recording.
constexpr int32_t kGuidedAnchorRows = 100;
constexpr int32_t kAnchorRows = 250;
// Fewest recording rows a search accepts (8 s).
constexpr int32_t kMinRecordingRows = 200;
// Join score a found end must reach, and the bar for trusting one end to place the other.
constexpr double kGuidedAcceptScore = 0.5;
constexpr double kAcceptScore = 0.65;
constexpr double kStrongScore = 0.65;
constexpr double kLowThresholdBelowAccept = 0.1;
// Coarse scan: mix stride and feature stride (rows), speeds tried, what survives.
constexpr int32_t kCoarseStep = 5;
constexpr double kCoarseSpeeds[] = {0.96, 0.98, 1.00, 1.02, 1.04};
constexpr double kCandidateScore = 0.45;
// Mix rows per unit of the coarse scan shared out over the cores (a multiple of its step).
constexpr int64_t kScanStretchRows = 200 * kCoarseStep;
// Recording span searched without hints (rows): 30 s, or 120 s in guided mode.
constexpr int32_t kClipSpan = 750;
constexpr int32_t kGuidedClipSpan = 3000;
constexpr int32_t kMaxSpreadPositions = 23;
// Refinement: distinct alignments kept, how close two alignments may be and still be one, fine
// search ± rows and ± speed, track ± rows and its step, its mix search ± rows.
constexpr size_t kRefinedResults = 12;
constexpr int32_t kSameAlignmentRows = 49;
constexpr int32_t kFineRows = 5;
constexpr double kFineSpeedStep = 0.01;
// Speeds tried either side of a candidate's: as far as the next coarse speed, since on repeated
// bars the coarse scan may rank the neighbouring speed first.
constexpr int kFineSpeedSteps = 2;
constexpr int32_t kTrackRows = 125;
constexpr int32_t kTrackStep = 25;
constexpr int32_t kTrackSearchRows = 2;
// Following: search ± rows (3 s), widening per miss (rows) up to 12 s more; misses that make a
// break; re-anchoring range (seconds) and count.
constexpr int32_t kFollowSearchRows = 75;
constexpr int32_t kFollowWidenRows = 37;
constexpr int32_t kFollowMaxWidenRows = 300;
constexpr int32_t kMissesBeforeBreak = 4;
constexpr double kReanchorRangeSeconds = 240.0;
constexpr int kMaxReanchors = 2;
constexpr int32_t kGuidedFollowRows = 101;
// Inferred ends sit this far (seconds) inside the recording, with windows of ± this much.
constexpr double kInferredInset = 2.0;
// A break is not believed when the agreeing steps cover less than this share of the followed
// mix, or the recording span outgrows the mix span by this factor plus seconds.
constexpr double kBreakCoverage = 0.75;
constexpr double kBreakSpanFactor = 1.1;
constexpr double kBreakSpanSlack = 10.0;
constexpr double kSpeedRefineMargin = 0.1;
// Two places of one join whose scores lie within this are a near-tie; a join further than
// kPredictedPlaceSeconds from where the other join puts it is worth a second look then.
constexpr double kNearTieScore = 0.02;
constexpr double kPredictedPlaceSeconds = 2.0;
// An end anchor whose alignment lies further than this (seconds) from the start's holds the
// incoming track cued anew by the take (see takeNewCue).
constexpr double kNewCueSeconds = 1.0;
// Options: radius bounds (seconds), and the limit of any hint row computation.
constexpr double kMinRadius = 1.0;
constexpr double kMaxRadius = 300.0;
constexpr double kRowLimit = 1e9;

const char* const kTooShort =
    "Use a replacement with at least eight seconds of audio and matching material at both ends.";
const char* const kNotFound =
    "Could not find both ends reliably. Include more clean audio, or use Guided matching and say "
    "where in the mix and in the recording each join sits.";
const char* const kGuidedNotFound = "No reliable anchor in the search area. Move the hints — "
                                    "including the recording-side ones — or widen the search "
                                    "radius.";

bool given(double hint) {
    return hint >= 0.0;
}

// Rows from seconds, truncated and kept in a range where later arithmetic cannot overflow.
int64_t rowsTrunc(double value) {
    return static_cast<int64_t>(std::trunc(std::clamp(value, -kRowLimit, kRowLimit)));
}

int32_t anchorRows(int32_t recordingRows, bool guided) {
    return std::min(recordingRows / 4, guided ? kGuidedAnchorRows : kAnchorRows);
}

double score(FeatureRows mix, FeatureRows rec, int64_t mixRow, int64_t clipRow, int32_t rows,
             int32_t stride, double speed) {
    return threeBandSimilarity(mix, rec, static_cast<int32_t>(mixRow),
                               static_cast<int32_t>(clipRow), rows, stride, speed);
}

// Whether a window of `rows` recording rows at `speed` starting at mix row i fits in the mix.
bool fits(int64_t i, double speed, int32_t rows, int64_t mixRows) {
    return i >= 0 && static_cast<int64_t>(std::ceil(speed * rows)) + i < mixRows;
}

// Whether the window's mix centre lies within the radius of the hint (always without one).
bool nearHint(int64_t i, double speed, int32_t rows, double hint, double radius) {
    if (!given(hint)) return true;
    const double centre = (static_cast<double>(i) + speed * rows / 2.0) / kRowsPerSecond;
    return std::abs(centre - hint) <= radius;
}

MatchEnd endFromWindows(double mixStart, double mixEnd, double clipStart, double clipEnd,
                        double score, double speed) {
    MatchEnd e;
    e.mixWindowStart = mixStart;
    e.mixWindowEnd = mixEnd;
    e.clipWindowStart = clipStart;
    e.clipWindowEnd = clipEnd;
    e.mixTime = (mixStart + mixEnd) / 2.0;
    e.clipTime = (clipStart + clipEnd) / 2.0;
    e.score = score;
    e.margin = 0.0;
    e.speed = speed;
    e.speedConfidence = 0.0;
    e.inferred = false;
    return e;
}

// A start window of the anchor length at the beginning of a followed stretch.
MatchEnd startAtFollow(const FollowResult& f, double w, double mixDuration, double clipDuration) {
    const double k = std::max(f.mixStart, 0.0);
    const double h = std::max(f.clipStart, 0.0);
    return endFromWindows(k, std::min(k + w * f.startSpeed, mixDuration), h,
                          std::min(h + w, clipDuration), f.startScore, f.startSpeed);
}

// An end window of the anchor length at the end of a followed stretch.
MatchEnd endAtFollow(const FollowResult& f, double w, double mixDuration, double clipDuration) {
    const double m = std::min(mixDuration, f.mixEnd);
    const double o = std::min(clipDuration, f.clipEnd);
    return endFromWindows(std::max(m - w * f.endSpeed, 0.0), m, std::max(o - w, 0.0), o, f.endScore,
                          f.endSpeed);
}

// `value`, or `fallback` when it is not finite.
double finiteOr(double value, double fallback) {
    return std::isfinite(value) ? value : fallback;
}

} // namespace

MatchParams usableMatchParams(const MatchParams& requested) {
    const MatchParams defaults;
    MatchParams p = requested;
    p.startHint = finiteOr(requested.startHint, defaults.startHint);
    p.endHint = finiteOr(requested.endHint, defaults.endHint);
    p.radius = std::clamp(finiteOr(requested.radius, defaults.radius), kMinRadius, kMaxRadius);
    p.startClipHint = finiteOr(requested.startClipHint, defaults.startClipHint);
    p.endClipHint = finiteOr(requested.endClipHint, defaults.endClipHint);
    p.clipRadius =
        std::clamp(finiteOr(requested.clipRadius, defaults.clipRadius), kMinRadius, kMaxRadius);
    return p;
}

namespace {

// Each row replaced by the mean of the `width` rows centred on it (fewer at the ends).
std::vector<BandTriple> smoothedRows(FeatureRows rows, int32_t width) {
    const int64_t n = static_cast<int64_t>(rows.size());
    const int64_t half = width / 2;
    std::vector<double> prefix(static_cast<size_t>(3 * (n + 1)), 0.0);
    for (int64_t k = 0; k < n; ++k)
        for (int b = 0; b < 3; ++b) prefix[3 * (k + 1) + b] = prefix[3 * k + b] + rows[k][b];
    std::vector<BandTriple> out(rows.size());
    for (int64_t k = 0; k < n; ++k) {
        const int64_t lo = std::max<int64_t>(0, k - half);
        const int64_t hi = std::min<int64_t>(n, k + half + 1);
        for (int b = 0; b < 3; ++b)
            out[k][b] = static_cast<float>((prefix[3 * hi + b] - prefix[3 * lo + b]) /
                                           static_cast<double>(hi - lo));
    }
    return out;
}

} // namespace

double AnchorSearch::clipSeconds(double row, int phase) const {
    return (row + static_cast<double>(phase) / phaseCount()) / kRowsPerSecond;
}

bool AnchorSearch::admits(int64_t i, double speed, int64_t p, int phase) const {
    const int32_t L = rows;
    if (!nearHint(i, speed, L, mixHint, params.radius)) return false;
    if (!line) return true;
    const double centre = (static_cast<double>(i) + speed * L / 2.0) / kRowsPerSecond;
    return std::abs(centre - line->at(clipSeconds(p + L / 2.0, phase))) <= line->radius;
}

double AnchorSearch::scoreAt(int64_t i, int64_t p, int phase, int32_t stride, double speed) const {
    return score(mix, phases[static_cast<size_t>(phase)], i, p, rows, stride, speed);
}

ClipRegion anchorClipRegion(int32_t recordingRows, int32_t anchorRows, bool isStart,
                            double clipHint, const MatchParams& params) {
    const int32_t nc = recordingRows, L = anchorRows;
    const int64_t e = std::max(nc - L, 0);
    int64_t lo = 0, hi = e;
    if (given(clipHint)) {
        lo = rowsTrunc((clipHint - params.clipRadius) * kRowsPerSecond);
        hi = rowsTrunc((clipHint + params.clipRadius) * kRowsPerSecond) - L;
    } else if (!params.wideClip) {
        const int32_t k = params.flexible ? 2 : 3;
        if (isStart) {
            lo = 0;
            hi = nc / k - L;
        } else {
            lo = nc - nc / k;
            hi = e;
        }
    }
    lo = std::clamp<int64_t>(lo, 0, e);
    hi = std::clamp<int64_t>(hi, lo, e);
    return {lo, hi};
}

std::vector<int64_t> clipOffsets(const ClipRegion& region, int32_t anchorRows, bool clipHinted,
                                 const MatchParams& params) {
    const int32_t L = anchorRows;
    int64_t span = region.hi - region.lo;
    std::vector<int64_t> offsets;
    if (!clipHinted && !params.wideClip) {
        span = std::min<int64_t>(span, params.flexible ? kGuidedClipSpan : kClipSpan);
        offsets = {0, span / 2, span};
    } else {
        const int64_t m = span / (L / 2);
        const int64_t c = m < 1 ? 2 : std::min<int64_t>(m, kMaxSpreadPositions) + 1;
        for (int64_t j = 0; j < c; ++j) offsets.push_back(j * span / (c - 1));
    }
    return offsets;
}

std::vector<ScanStretch> coarseStretches(const AnchorSearch& search, const ClipRegion& region,
                                         const std::vector<int64_t>& offsets) {
    const int32_t L = search.rows;
    const int64_t mixRows = search.mixRows();
    const double mixHint = search.mixHint;
    const JoinLine* line = search.line;
    std::vector<ScanStretch> stretches;
    for (const int64_t offset : offsets) {
        const int64_t p = search.isStart ? region.lo + offset : region.hi - offset;
        for (const double s : kCoarseSpeeds) {
            int64_t first = 0, end = mixRows;
            if (given(mixHint)) {
                first = std::max<int64_t>(
                    0, rowsTrunc((mixHint - search.params.radius) * kRowsPerSecond - s * L / 2.0));
                end = std::min<int64_t>(
                    rowsTrunc((mixHint + search.params.radius) * kRowsPerSecond), mixRows);
            }
            if (line) {
                const double centre = line->at(search.clipSeconds(p + L / 2.0, 0));
                first = std::max<int64_t>(
                    first, rowsTrunc((centre - line->radius) * kRowsPerSecond - s * L / 2.0));
                end = std::min<int64_t>(
                    end, rowsTrunc((centre + line->radius) * kRowsPerSecond - s * L / 2.0) + 2);
            }
            first = std::max<int64_t>(first, 0);
            for (int64_t from = first; from < end; from += kScanStretchRows)
                stretches.push_back({p, from, std::min(end, from + kScanStretchRows), s});
        }
    }
    return stretches;
}

std::vector<PhasedCandidate> coarseCandidates(const AnchorSearch& search,
                                              const std::vector<ScanStretch>& stretches) {
    const int32_t L = search.rows;
    const int64_t mixRows = search.mixRows();
    // On rows smoothed over the scan's own step: it looks at every fifth row only, and drums
    // change faster than that, so on the raw rows a true alignment that falls between two steps
    // can score below a repeated bar elsewhere and never be refined.
    const std::vector<BandTriple> coarseMixRows = smoothedRows(search.mix, kCoarseStep);
    const std::vector<BandTriple> coarseRecRows = smoothedRows(search.phases.front(), kCoarseStep);
    const FeatureRows coarseMix(coarseMixRows), coarseRec(coarseRecRows);
    // The scan of an hour's mix is split into stretches of mix rows scored on all cores; each
    // stretch keeps its own candidates and they are joined in scan order, so the result does not
    // depend on how the work was shared out.
    std::vector<std::vector<PhasedCandidate>> found(stretches.size());
    analysis::runChunks(stretches.size(), [&](size_t k) {
        const ScanStretch& st = stretches[k];
        // Every stretch starts on the scan's grid: kScanStretchRows is a multiple of the step.
        for (int64_t i = st.first; i < st.end && fits(i, st.speed, L, mixRows); i += kCoarseStep) {
            if (!search.admits(i, st.speed, st.clipRow, 0)) continue;
            const double sc = score(coarseMix, coarseRec, i, st.clipRow, L, kCoarseStep, st.speed);
            if (sc > kCandidateScore)
                found[k].push_back(
                    {{static_cast<int32_t>(i), static_cast<int32_t>(st.clipRow), st.speed, sc}, 0});
        }
    });
    std::vector<PhasedCandidate> candidates;
    for (const auto& part : found) candidates.insert(candidates.end(), part.begin(), part.end());
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.c.score > b.c.score; });
    return candidates;
}

std::vector<PhasedCandidate> refinedCandidates(const AnchorSearch& search, const ClipRegion& region,
                                               const std::vector<PhasedCandidate>& candidates) {
    const int32_t L = search.rows;
    const int64_t mixRows = search.mixRows();
    const int phaseCount = search.phaseCount();
    std::vector<PhasedCandidate> refined;
    for (const PhasedCandidate& pc : candidates) {
        const AnchorCandidate& cand = pc.c;
        if (refined.size() >= kRefinedResults) break;
        const int64_t alignment = static_cast<int64_t>(cand.clipRow) - cand.mixRow;
        const bool seen = std::any_of(refined.begin(), refined.end(), [&](const auto& r) {
            return std::abs(static_cast<int64_t>(r.c.clipRow) - r.c.mixRow - alignment) <=
                   kSameAlignmentRows;
        });
        if (seen) continue;

        PhasedCandidate best = pc;
        best.c.score = -1.0;
        for (int64_t j = std::max<int64_t>(0, cand.mixRow - kFineRows);
             j <= cand.mixRow + kFineRows; ++j) {
            for (int step = -kFineSpeedSteps; step <= kFineSpeedSteps; ++step) {
                const double s = cand.speed + step * kFineSpeedStep;
                if (!fits(j, s, L, mixRows)) continue;
                for (int ph = 0; ph < phaseCount; ++ph) {
                    if (!search.admits(j, s, cand.clipRow, ph)) continue;
                    const double sc = search.scoreAt(j, cand.clipRow, ph, 1, s);
                    if (sc > best.c.score)
                        best = {{static_cast<int32_t>(j), cand.clipRow, s, sc}, ph};
                }
            }
        }
        const PhasedCandidate fine = best;
        for (int64_t k = std::max<int64_t>(region.lo, cand.clipRow - kTrackRows);
             k <= std::min<int64_t>(region.hi, cand.clipRow + kTrackRows); k += kTrackStep) {
            const int64_t predicted =
                fine.c.mixRow + std::llround(fine.c.speed * static_cast<double>(k - cand.clipRow));
            for (int64_t j = std::max<int64_t>(0, predicted - kTrackSearchRows);
                 j <= predicted + kTrackSearchRows; ++j) {
                if (!fits(j, fine.c.speed, L, mixRows)) continue;
                for (int ph = 0; ph < phaseCount; ++ph) {
                    if (!search.admits(j, fine.c.speed, k, ph)) continue;
                    const double sc = search.scoreAt(j, k, ph, 1, fine.c.speed);
                    if (sc > best.c.score)
                        best = {
                            {static_cast<int32_t>(j), static_cast<int32_t>(k), fine.c.speed, sc},
                            ph};
                }
            }
        }
        refined.push_back(best);
    }
    std::stable_sort(refined.begin(), refined.end(),
                     [](const auto& a, const auto& b) { return a.c.score > b.c.score; });
    return refined;
}

NearPeak nearPeak(const std::vector<double>& near, double runnerUp) {
    NearPeak peak;
    peak.top = static_cast<size_t>(std::max_element(near.begin(), near.end()) - near.begin());
    // The peak of the best reaches as far as the scores keep falling on either side.
    size_t left = peak.top, right = peak.top;
    while (left > 0 && near[left - 1] <= near[left]) --left;
    while (right + 1 < near.size() && near[right + 1] <= near[right]) ++right;
    peak.runnerUp = runnerUp;
    for (size_t k = 0; k < near.size(); ++k)
        if (k < left || k > right) peak.runnerUp = std::max(peak.runnerUp, near[k]);
    return peak;
}

// Alignments closer than the distinct-alignment distance were never refined on their own, yet in
// music built from repeated bars the neighbouring bar or beat lies there and may score as well or
// better: every mix row within that distance of the best is scored.
PhasedCandidate settleOnNearRows(const AnchorSearch& search,
                                 const std::vector<PhasedCandidate>& refined, double& runnerUp) {
    const int64_t mixRows = search.mixRows();
    PhasedCandidate r0 = refined.front();
    runnerUp = refined.size() > 1 ? refined[1].c.score : 0.0;
    const int64_t centre = r0.c.mixRow;
    const int64_t from = std::max<int64_t>(0, centre - kSameAlignmentRows);
    std::vector<double> near(static_cast<size_t>(2 * kSameAlignmentRows + 1), -2.0);
    std::vector<int> nearPhase(near.size(), 0);
    for (int64_t j = from; j <= centre + kSameAlignmentRows; ++j) {
        if (!fits(j, r0.c.speed, search.rows, mixRows)) continue;
        const size_t at = static_cast<size_t>(j - (centre - kSameAlignmentRows));
        for (int ph = 0; ph < search.phaseCount(); ++ph) {
            if (!search.admits(j, r0.c.speed, r0.c.clipRow, ph)) continue;
            const double sc = search.scoreAt(j, r0.c.clipRow, ph, 1, r0.c.speed);
            if (sc > near[at]) {
                near[at] = sc;
                nearPhase[at] = ph;
            }
        }
    }
    const NearPeak peak = nearPeak(near, runnerUp);
    if (near[peak.top] > r0.c.score) {
        r0.c.mixRow = static_cast<int32_t>(centre - kSameAlignmentRows + peak.top);
        r0.c.score = near[peak.top];
        r0.phase = nearPhase[peak.top];
    }
    runnerUp = peak.runnerUp;
    return r0;
}

MatchEnd anchorEnd(const AnchorSearch& search, const PhasedCandidate& best, double runnerUp) {
    const int32_t L = search.rows;
    const PhasedCandidate& r0 = best;
    const double clip0 = search.clipSeconds(r0.c.clipRow, r0.phase);
    MatchEnd out;
    out.mixTime = (r0.c.mixRow + r0.c.speed * L / 2.0) / kRowsPerSecond;
    out.clipTime = clip0 + L / 2.0 / kRowsPerSecond;
    out.score = r0.c.score;
    out.margin = r0.c.score - runnerUp;
    out.mixWindowStart = r0.c.mixRow / kRowsPerSecond;
    out.mixWindowEnd = (r0.c.mixRow + L * r0.c.speed) / kRowsPerSecond;
    out.clipWindowStart = clip0;
    out.clipWindowEnd = clip0 + static_cast<double>(L) / kRowsPerSecond;
    out.speed = r0.c.speed;
    return out;
}

namespace {

MatchEnd searchAnchorPhased(FeatureRows mix, std::span<const FeatureRows> phases, int which,
                            const MatchParams& params, const JoinLine* line) {
    const FeatureRows recording = phases.front();
    const int32_t nc = static_cast<int32_t>(std::min<size_t>(recording.size(), INT32_MAX));
    const int32_t L = anchorRows(nc, params.flexible);
    if (nc < kMinRecordingRows || static_cast<int64_t>(mix.size()) < 2 * static_cast<int64_t>(L))
        throw std::runtime_error(kTooShort);

    const bool isStart = which == 0;
    const double clipHint = isStart ? params.startClipHint : params.endClipHint;
    const AnchorSearch search{
        mix, phases, params, line, isStart, L, isStart ? params.startHint : params.endHint};
    const ClipRegion region = anchorClipRegion(nc, L, isStart, clipHint, params);
    const std::vector<int64_t> offsets = clipOffsets(region, L, given(clipHint), params);
    const std::vector<PhasedCandidate> candidates =
        coarseCandidates(search, coarseStretches(search, region, offsets));
    if (candidates.empty()) return MatchEnd{};
    const std::vector<PhasedCandidate> refined = refinedCandidates(search, region, candidates);
    double runnerUp = 0.0;
    const PhasedCandidate best = settleOnNearRows(search, refined, runnerUp);
    return anchorEnd(search, best, runnerUp);
}

} // namespace

MatchEnd searchAnchor(FeatureRows mix, FeatureRows recording, int which,
                      const MatchParams& params) {
    const FeatureRows one[] = {recording};
    return searchAnchorPhased(mix, one, which, params, nullptr);
}

FollowResult followRecording(FeatureRows mix, FeatureRows recording, const MatchEnd& anchor,
                             int32_t rows, double lowThreshold, double acceptThreshold) {
    FollowResult r;
    if (rows < 50 || !(anchor.speed > 0.0)) return r;
    r.clipStart = anchor.clipWindowStart;
    r.mixStart = anchor.mixWindowStart;
    r.clipEnd = anchor.clipWindowEnd;
    r.mixEnd = anchor.mixWindowEnd;
    r.startSpeed = r.endSpeed = anchor.speed;
    r.startScore = r.endScore = anchor.score;

    const int64_t n = rows;
    const int64_t step = n / 2;
    const bool guided = rows < kGuidedFollowRows;
    const int64_t mixRows = static_cast<int64_t>(mix.size());
    const int64_t clipRows = static_cast<int64_t>(recording.size());
    const double w0 = anchor.clipWindowStart * kRowsPerSecond;
    const double v0 =
        (anchor.mixTime - anchor.speed * (anchor.clipWindowEnd - anchor.clipWindowStart) / 2.0) *
        kRowsPerSecond;

    // Best mix row within ±halfWidth of `predicted` for the recording window at row u.
    auto bestAround = [&](int64_t u, int64_t predicted, int64_t halfWidth, double speed) {
        std::pair<double, int64_t> best{-2.0, predicted};
        for (int64_t k = predicted - halfWidth; k <= predicted + halfWidth; ++k) {
            if (!fits(k, speed, rows, mixRows)) continue;
            const double sc = score(mix, recording, k, u, rows, 1, speed);
            if (sc > best.first) best = {sc, k};
        }
        return best;
    };

    struct EndState {
        double mixEnd, endScore, clipEnd, endSpeed;
        bool reachedEnd;
    };
    std::optional<EndState> remembered;
    int reanchors = 0;

    for (const int dir : {+1, -1}) {
        int64_t u = std::llround(w0);
        double w = w0, v = v0, s = anchor.speed;
        int32_t misses = 0;
        while (u >= 0 && u + n <= clipRows) {
            const int64_t y = std::llround((static_cast<double>(u) - w) * s + v);
            const auto [z, k] = bestAround(
                u, y, kFollowSearchRows + std::min(kFollowWidenRows * misses, kFollowMaxWidenRows),
                s);
            if (z >= lowThreshold) {
                if (z >= acceptThreshold) {
                    if (dir > 0) {
                        r.found = true;
                        if ((u + n) / kRowsPerSecond > r.clipEnd) {
                            r.clipEnd = (u + n) / kRowsPerSecond;
                            r.mixEnd = (k + n * s) / kRowsPerSecond;
                            r.endScore = z;
                            r.endSpeed = s;
                            r.reachedEnd = u + n + step > clipRows;
                        }
                    } else if (u / kRowsPerSecond < r.clipStart) {
                        r.found = true;
                        r.clipStart = u / kRowsPerSecond;
                        r.mixStart = k / kRowsPerSecond;
                        r.startScore = z;
                        r.startSpeed = s;
                        r.reachedStart = u < step;
                    }
                }
                r.followedMix += step / kRowsPerSecond * s;
                misses = 0;
                v += static_cast<double>(k - y) / 2.0;
                u += dir * step;
                continue;
            }
            if (misses <= kMissesBeforeBreak) {
                ++misses;
                u += dir * step;
                continue;
            }

            // Six misses in a row: the recording stopped agreeing here. Look for where it
            // agrees again within four minutes beyond the frontier.
            const double frontier = dir > 0 ? r.mixEnd : r.mixStart;
            const double rangeLo =
                dir > 0 ? frontier : std::max(frontier - kReanchorRangeSeconds, 0.0);
            const double rangeHi = dir > 0 ? frontier + kReanchorRangeSeconds : frontier;
            std::optional<MatchEnd> next;
            if (reanchors < kMaxReanchors && rangeHi > rangeLo) {
                MatchParams q;
                q.startHint = (rangeLo + rangeHi) / 2.0;
                q.radius = (rangeHi - rangeLo) / 2.0;
                q.flexible = guided;
                q.wideClip = true;
                try {
                    next = searchAnchor(mix, recording, 0, q);
                } catch (const std::runtime_error&) {
                    next.reset();
                }
            }
            if (!next || next->score < acceptThreshold) break;
            if (reanchors == 0)
                remembered = EndState{r.mixEnd, r.endScore, r.clipEnd, r.endSpeed, r.reachedEnd};
            s = next->speed;
            u = std::llround(next->clipWindowStart * kRowsPerSecond);
            w = static_cast<double>(u);
            v = next->mixWindowStart * kRowsPerSecond;

            // Walk back from the new anchor to where agreement resumed.
            std::optional<int64_t> resumed;
            for (int64_t x = u - step; x >= 0; x -= step) {
                const int64_t yb = std::llround((static_cast<double>(x) - w) * s + v);
                if (!((yb + n * s) / kRowsPerSecond > frontier)) break;
                const auto [zb, kb] = bestAround(x, yb, kFollowSearchRows, s);
                if (zb < lowThreshold) break;
                resumed = kb;
                r.followedMix += step / kRowsPerSecond * s;
            }
            const double f = resumed ? *resumed / kRowsPerSecond : v / kRowsPerSecond;
            r.breakMixStart = std::min(f, frontier);
            r.breakMixEnd = std::max(f, frontier);
            r.spansBreak = true;
            ++reanchors;
            misses = 0;
        }
    }

    if (r.spansBreak && (r.followedMix < kBreakCoverage * (r.mixEnd - r.mixStart) ||
                         (r.clipEnd - r.clipStart) >
                             (r.mixEnd - r.mixStart) * kBreakSpanFactor + kBreakSpanSlack)) {
        r.alternateEnd = r.clipEnd;
        if (remembered) {
            r.mixEnd = remembered->mixEnd;
            r.endScore = remembered->endScore;
            r.reachedEnd = remembered->reachedEnd;
            r.clipEnd = remembered->clipEnd;
            r.endSpeed = remembered->endSpeed;
        }
        r.spansBreak = false;
        r.breakMixStart = r.breakMixEnd = 0.0;
    }
    return r;
}

namespace {

// Both joins come from one recording played at one speed, so the end lies where the start
// predicts, give or take how far the DJ may have cued the incoming track differently: the search
// radius. Repeated bars elsewhere in the mix can outscore the true place of one join; when the
// two joins disagree, each is searched again where the other one puts it, and the pair that
// scores best together wins. The join that was moved keeps the displaced place as its runner-up.
void resolveJoinConflict(FeatureRows mix, std::span<const FeatureRows> phases,
                         const MatchParams& params, MatchEnd& start, MatchEnd& end) {
    if (!(start.score > 0.0 && end.score > 0.0)) return;
    const double speed = (start.speed + end.speed) / 2.0;
    const JoinLine fromStart{start.mixTime, start.clipTime, speed, params.radius};
    if (std::abs(end.mixTime - fromStart.at(end.clipTime)) <= params.radius) return;
    const JoinLine fromEnd{end.mixTime, end.clipTime, speed, params.radius};
    MatchEnd movedEnd = searchAnchorPhased(mix, phases, 1, params, &fromStart);
    MatchEnd movedStart = searchAnchorPhased(mix, phases, 0, params, &fromEnd);
    const double keepStart = start.score + movedEnd.score;
    const double keepEnd = movedStart.score + end.score;
    if (std::max(keepStart, keepEnd) <= 0.0) return;
    if (keepStart >= keepEnd) {
        movedEnd.margin = std::min(movedEnd.margin, movedEnd.score - end.score);
        end = movedEnd;
    } else {
        movedStart.margin = std::min(movedStart.margin, movedStart.score - start.score);
        start = movedStart;
    }
}

// In music built from repeated bars one join can have two places that score nearly alike, a
// phrase apart, while the other join is clear. The place the other join predicts wins such a
// near-tie: a DJ cues the incoming track a few beats differently, not a phrase. The match stays
// ambiguous, since the runner-up is as close as before.
void preferPredictedPlace(FeatureRows mix, std::span<const FeatureRows> phases, int which,
                          const MatchParams& params, const MatchEnd& other, MatchEnd& join) {
    if (join.margin >= kNearTieScore || other.margin <= join.margin || other.inferred ||
        !(join.score > 0.0) || !(other.score > 0.0))
        return;
    const double speed = (join.speed + other.speed) / 2.0;
    JoinLine line{other.mixTime, other.clipTime, speed, 0.0};
    const double off = std::abs(join.mixTime - line.at(join.clipTime));
    if (off <= kPredictedPlaceSeconds) return;
    line.radius = off / 2.0;
    MatchEnd moved = searchAnchorPhased(mix, phases, which, params, &line);
    if (moved.score < join.score - kNearTieScore) return;
    moved.margin = std::min(moved.margin, moved.score - join.score);
    join = moved;
}

// Whether `end` lies on another alignment than `start`: the recording time of the end anchor
// sits in the mix more than kNewCueSeconds away from where the start's alignment puts it. A DJ
// who plays a transition again drops the incoming track a few beats earlier or later than in the
// mix, so after the take's own blend its music sits at another place of the mix than the
// outgoing track's alignment carries it to.
bool takeNewCue(const MatchEnd& start, const MatchEnd& end) {
    const double speed = (start.speed + end.speed) / 2.0;
    const JoinLine line{start.mixTime, start.clipTime, speed, 0.0};
    return std::abs(end.mixTime - line.at(end.clipTime)) > kNewCueSeconds;
}

} // namespace

RecordingPhases recordingPhases(const PlanarChannels& recording, uint32_t sampleRate) {
    RecordingPhases phases;
    if (recording.empty() || sampleRate == 0) return phases;
    const uint64_t frames = recording.front().size();
    const double hop = static_cast<double>(sampleRate) / kRowsPerSecond;
    for (int j = 0; j < kRowPhases; ++j) {
        const auto first = static_cast<uint64_t>(std::llround(j * hop / kRowPhases));
        phases.push_back(threeBandFeaturesOfRange(recording, sampleRate, first, frames));
    }
    return phases;
}

MatchResult findTransitionAnchors(FeatureRows mix, FeatureRows recording,
                                  const MatchParams& params) {
    const FeatureRows one[] = {recording};
    return findTransitionAnchors(mix, std::span<const FeatureRows>(one), params);
}

MatchResult findTransitionAnchors(FeatureRows mix, std::span<const FeatureRows> phases,
                                  const MatchParams& params) {
    const FeatureRows recording = phases.front();
    const int32_t nc = static_cast<int32_t>(std::min<size_t>(recording.size(), INT32_MAX));
    const bool guided = params.flexible;
    const int32_t L = anchorRows(nc, guided);
    const double w = L / kRowsPerSecond;
    const double accept = guided ? kGuidedAcceptScore : kAcceptScore;
    const double low = accept - kLowThresholdBelowAccept;
    const double mixDuration = static_cast<double>(mix.size()) / kRowsPerSecond;
    const double clipDuration = static_cast<double>(recording.size()) / kRowsPerSecond;

    MatchResult result;
    MatchEnd start = searchAnchorPhased(mix, phases, 0, params, nullptr);
    MatchEnd end = searchAnchorPhased(mix, phases, 1, params, nullptr);
    resolveJoinConflict(mix, phases, params, start, end);
    preferPredictedPlace(mix, phases, 0, params, end, start);
    preferPredictedPlace(mix, phases, 1, params, start, end);

    bool followedWhole = false;
    if (params.wideClip && nc >= kMinRecordingRows &&
        std::max(start.score, end.score) >= kStrongScore) {
        followedWhole = true;
        const MatchEnd& anchor = start.score >= end.score ? start : end;
        const FollowResult f = followRecording(mix, recording, anchor, L, low, accept);
        if (f.found && f.clipEnd - f.clipStart > 2.0 * w) {
            bool replaced = false;
            if (!given(params.startHint) && !given(params.startClipHint)) {
                start = startAtFollow(f, w, mixDuration, clipDuration);
                replaced = true;
            }
            if (!given(params.endHint) && !given(params.endClipHint)) {
                end = endAtFollow(f, w, mixDuration, clipDuration);
                replaced = true;
            }
            result.endFollowed = replaced;
            result.spansBreak = f.spansBreak;
            result.breakMixStart = f.breakMixStart;
            result.breakMixEnd = f.breakMixEnd;
            if (f.alternateEnd >= 0.0) result.alternateEndClip = f.alternateEnd;
        }
    }

    if (!followedWhole && start.score >= kStrongScore && !given(params.endClipHint) &&
        nc >= kMinRecordingRows && (!given(params.endHint) || end.score < accept)) {
        const FollowResult f = followRecording(mix, recording, start, L, low, accept);
        if (f.found && !f.reachedEnd && f.clipEnd > start.clipTime + w) {
            const bool far = end.clipTime > f.clipEnd + 2.0 * w;
            if (far && end.score >= accept && takeNewCue(start, end)) {
                // The follow walked the outgoing track's alignment and stopped where the take's
                // own blend began; its end holds no transition. The end anchor is the incoming
                // track as the take cued it: it stays, and the follow's end is the alternate.
                result.alternateEndClip = std::min(clipDuration, f.clipEnd) - w / 2.0;
            } else if (far || end.score < accept) {
                const MatchEnd candidate = endAtFollow(f, w, mixDuration, clipDuration);
                if (!given(params.endHint) ||
                    std::abs(candidate.mixTime - params.endHint) <= params.radius) {
                    if (end.score >= accept && far) result.alternateEndClip = end.clipTime;
                    end = candidate;
                    result.endFollowed = true;
                    result.spansBreak = f.spansBreak;
                    result.breakMixStart = f.breakMixStart;
                    result.breakMixEnd = f.breakMixEnd;
                }
            }
        }
    }

    if (guided) {
        if (start.score < accept && end.score >= kStrongScore) {
            MatchEnd s;
            s.clipTime = kInferredInset;
            s.mixTime = given(params.startHint)
                            ? params.startHint
                            : end.mixTime + (kInferredInset - end.clipTime) * end.speed;
            s.mixTime = std::clamp(s.mixTime, 0.0, mixDuration);
            s.speed = end.speed;
            s.inferred = true;
            s.clipWindowStart = 0.0;
            s.clipWindowEnd = std::min(clipDuration, 2.0 * kInferredInset);
            s.mixWindowStart = std::max(s.mixTime - kInferredInset, 0.0);
            s.mixWindowEnd = std::min(s.mixTime + kInferredInset, mixDuration);
            start = s;
        } else if (start.score >= kStrongScore && end.score < accept) {
            MatchEnd e;
            e.clipTime = clipDuration - kInferredInset;
            e.mixTime = given(params.endHint)
                            ? params.endHint
                            : start.mixTime + (e.clipTime - start.clipTime) * start.speed;
            e.mixTime = std::clamp(e.mixTime, 0.0, mixDuration);
            e.speed = start.speed;
            e.inferred = true;
            e.clipWindowStart = std::max(e.clipTime - kInferredInset, 0.0);
            e.clipWindowEnd = std::min(e.clipTime + kInferredInset, clipDuration);
            e.mixWindowStart = std::max(e.mixTime - kInferredInset, 0.0);
            e.mixWindowEnd = std::min(e.mixTime + kInferredInset, mixDuration);
            end = e;
        }
    }

    if ((!start.inferred && start.score < accept) || (!end.inferred && end.score < accept) ||
        end.mixTime <= start.mixTime || end.clipTime <= start.clipTime)
        throw std::runtime_error(guided ? kGuidedNotFound : kNotFound);

    result.start = start;
    result.end = end;
    result.clipTailUnused = std::max(clipDuration - end.clipWindowEnd, 0.0);
    result.clipHeadUnused = std::max(start.clipWindowStart, 0.0);
    return result;
}

MatchResult searchTransition(MatchParams params, const PlanarChannels& mixChannels,
                             FeatureRows mixFeatures, uint32_t sampleRate,
                             const PlanarChannels& recording) {
    const RecordingPhases rows = recordingPhases(recording, sampleRate);
    if (rows.empty()) throw std::runtime_error(kTooShort);
    const std::vector<FeatureRows> phases(rows.begin(), rows.end());
    MatchResult result;
    try {
        result = findTransitionAnchors(mixFeatures, phases, params);
    } catch (const std::runtime_error&) {
        if (params.wideClip || (given(params.startClipHint) && given(params.endClipHint))) throw;
        params.wideClip = true;
        result = findTransitionAnchors(mixFeatures, phases, params);
    }
    for (MatchEnd* end : {&result.start, &result.end}) {
        if (end->inferred) continue;
        const SpeedFit fit =
            refineAnchorSpeed(*end, mixChannels, recording, sampleRate, kSpeedRefineMargin);
        if (fit.valid) applySpeedFit(*end, fit);
    }
    placeJoinWhereMusicAgrees(result.start, true, mixChannels, recording, sampleRate);
    placeJoinWhereMusicAgrees(result.end, false, mixChannels, recording, sampleRate);
    return result;
}

} // namespace quillbarrow::repair
