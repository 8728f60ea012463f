// The coarse scan of the anchor search: where in the recording an anchor window may start, the
// recording positions and speeds tried, and the alignments that pass on smoothed rows.
#include "analysis/chunked_work.h"
#include "repair/anchor_rows.h"
#include "repair/anchor_search_steps.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::repair {

namespace {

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
// The limit of any hint row computation.
constexpr double kRowLimit = 1e9;

// Rows from seconds, truncated and kept in a range where later arithmetic cannot overflow.
int64_t rowsTrunc(double value) {
    return static_cast<int64_t>(std::trunc(std::clamp(value, -kRowLimit, kRowLimit)));
}

// Whether the window's mix centre lies within the radius of the hint (always without one).
bool nearHint(int64_t i, double speed, int32_t rows, double hint, double radius) {
    if (!given(hint)) return true;
    const double centre = (static_cast<double>(i) + speed * rows / 2.0) / kRowsPerSecond;
    return std::abs(centre - hint) <= radius;
}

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

} // namespace quillbarrow::repair
