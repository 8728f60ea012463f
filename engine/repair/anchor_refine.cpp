// The refinement of the anchor search: the best distinct coarse alignments refined row by row at
// every phase and tracked along the recording, then the best settled on its own peak, and the
// join it gives.
#include "repair/anchor_rows.h"
#include "repair/anchor_search_steps.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::repair {

namespace {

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

} // namespace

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

} // namespace quillbarrow::repair
