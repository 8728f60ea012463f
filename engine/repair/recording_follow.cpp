// Following the recording through the mix from an anchor, window by window both ways, to see
// where it stops agreeing: a break it spans is re-anchored beyond it.
#include "repair/anchor_search.h"

#include "repair/anchor_rows.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <utility>

namespace quillbarrow::repair {

namespace {

// Following: search ± rows (3 s), widening per miss (rows) up to 12 s more; misses that make a
// break; re-anchoring range (seconds) and count.
constexpr int32_t kFollowSearchRows = 75;
constexpr int32_t kFollowWidenRows = 37;
constexpr int32_t kFollowMaxWidenRows = 300;
// Compared with <=, so five poor windows in a row are stepped over and the sixth starts the search
// for a new anchor.
constexpr int32_t kMissesBeforeBreak = 4;
constexpr double kReanchorRangeSeconds = 240.0;
constexpr int kMaxReanchors = 2;
constexpr int32_t kGuidedFollowRows = 101;
// A break is not believed when the agreeing steps cover less than this share of the followed
// mix, or the recording span outgrows the mix span by this factor plus seconds.
constexpr double kBreakCoverage = 0.75;
constexpr double kBreakSpanFactor = 1.1;
constexpr double kBreakSpanSlack = 10.0;

} // namespace

FollowResult followRecording(FeatureRows mix, FeatureRows recording, const MatchEnd& anchor,
                             int32_t rows, double lowThreshold, double acceptThreshold) {
    FollowResult r;
    // Written as a negation so that a NaN speed is turned away too. The result then keeps its
    // defaults.
    if (rows < 50 || !(anchor.speed > 0.0)) return r;
    // The result starts as the anchor's own window, and the walks below only push its edges
    // outwards. If no window extends it, these values are what the caller gets.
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
    // Mix row at which the recording window's first row falls: mixTime is taken as the window's
    // middle, so half the window's length, scaled by speed, is subtracted. A 4 s window with
    // mixTime 62 s and speed 1 starts at 60 s.
    const double v0 =
        (anchor.mixTime - anchor.speed * (anchor.clipWindowEnd - anchor.clipWindowStart) / 2.0) *
        kRowsPerSecond;

    // Best mix row within ±halfWidth of `predicted` for the recording window at row u.
    auto bestAround = [&](int64_t u, int64_t predicted, int64_t halfWidth, double speed) {
        // If no candidate row fits, the score stays at −2 with the predicted row, which counts as
        // a miss for any lowThreshold above −2. On equal scores the earliest row wins.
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
    // The end as it stood before the first re-anchoring, kept so that it can be put back if the
    // break is not believed at the bottom.
    std::optional<EndState> remembered;
    int reanchors = 0;

    // Both directions start again at the anchor with its own line and speed, but they share the
    // re-anchoring budget, so two is the limit for the whole call.
    for (const int dir : {+1, -1}) {
        int64_t u = std::llround(w0);
        double w = w0, v = v0, s = anchor.speed;
        int32_t misses = 0;
        while (u >= 0 && u + n <= clipRows) {
            // Recording row w corresponds to mix row v, and s mix rows pass per recording row. The
            // search is centred on this prediction and grows by 37 rows per miss: 75 rows to
            // either side at first, 149 after two misses.
            const int64_t y = std::llround((static_cast<double>(u) - w) * s + v);
            const auto [z, k] = bestAround(
                u, y, kFollowSearchRows + std::min(kFollowWidenRows * misses, kFollowMaxWidenRows),
                s);
            if (z >= lowThreshold) {
                // A score between the two thresholds keeps the walk alive, clears the misses and
                // counts as followed, but does not move the edges of the match.
                if (z >= acceptThreshold) {
                    if (dir > 0) {
                        r.found = true;
                        if ((u + n) / kRowsPerSecond > r.clipEnd) {
                            r.clipEnd = (u + n) / kRowsPerSecond;
                            r.mixEnd = (k + n * s) / kRowsPerSecond;
                            r.endScore = z;
                            r.endSpeed = s;
                            // True when another half-window step would run past the recording.
                            // With rows = 100, u = 900 and 1020 recording rows, 900 + 100 + 50
                            // exceeds 1020.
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
                // The line moves only half way to the row found, which damages less if one window
                // matched wrongly. Predicted 1000 and found 1010 shifts later predictions by 5
                // rows.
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
            // The range lies beyond the frontier in the walking direction and is cut at 0. Walking
            // back from 100 s it is 0 to 100 s, giving a hint of 50 and a radius of 50.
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
                    // A failed search counts as no new anchor: it ends this direction, not the
                    // whole follow.
                    next.reset();
                }
            }
            if (!next || next->score < acceptThreshold) break;
            // Later re-anchorings must not overwrite this, or the fallback would already lie
            // across a break.
            if (reanchors == 0)
                remembered = EndState{r.mixEnd, r.endScore, r.clipEnd, r.endSpeed, r.reachedEnd};
            // Rebases the line on the new anchor. The loop then scores the anchor's own window
            // first, so the edges move only if it passes the thresholds there.
            s = next->speed;
            u = std::llround(next->clipWindowStart * kRowsPerSecond);
            w = static_cast<double>(u);
            v = next->mixWindowStart * kRowsPerSecond;

            // Walk back from the new anchor to where agreement resumed.
            std::optional<int64_t> resumed;
            for (int64_t x = u - step; x >= 0; x -= step) {
                const int64_t yb = std::llround((static_cast<double>(x) - w) * s + v);
                // Stops once the window would end at or before the frontier in the mix, where the
                // earlier walk has already been.
                if (!((yb + n * s) / kRowsPerSecond > frontier)) break;
                const auto [zb, kb] = bestAround(x, yb, kFollowSearchRows, s);
                if (zb < lowThreshold) break;
                resumed = kb;
                r.followedMix += step / kRowsPerSecond * s;
            }
            const double f = resumed ? *resumed / kRowsPerSecond : v / kRowsPerSecond;
            // Ordered by min and max because f lies after the frontier when walking forward and
            // can lie before it when walking back. A second re-anchoring replaces this pair.
            r.breakMixStart = std::min(f, frontier);
            r.breakMixEnd = std::max(f, frontier);
            r.spansBreak = true;
            ++reanchors;
            misses = 0;
        }
    }

    // With a mix span of 100 s, the break is dropped if less than 75 s was followed or the
    // recording span exceeds 120 s. alternateEnd keeps the rejected recording end before the
    // remembered one is restored.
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

} // namespace quillbarrow::repair
