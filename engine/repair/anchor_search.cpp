#include "repair/anchor_search.h"

#include "analysis/join_measures.h"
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

double readNumber(const nlohmann::json& options, const char* key, double fallback) {
    const auto it = options.find(key);
    if (it == options.end() || !it->is_number()) return fallback;
    const double v = it->get<double>();
    return std::isfinite(v) ? v : fallback;
}

bool readFlag(const nlohmann::json& options, const char* key) {
    const auto it = options.find(key);
    if (it == options.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0.0;
    return false;
}

} // namespace

MatchParams parseMatchParams(const nlohmann::json& options) {
    MatchParams p;
    if (!options.is_object()) return p;
    p.flexible = readFlag(options, "flexible");
    p.wideClip = readFlag(options, "wideClip");
    p.startHint = readNumber(options, "startHint", -1.0);
    p.endHint = readNumber(options, "endHint", -1.0);
    p.radius = std::clamp(readNumber(options, "radius", 20.0), kMinRadius, kMaxRadius);
    p.startClipHint = readNumber(options, "startClipHint", -1.0);
    p.endClipHint = readNumber(options, "endClipHint", -1.0);
    p.clipRadius = std::clamp(readNumber(options, "clipRadius", 15.0), kMinRadius, kMaxRadius);
    return p;
}

MatchEnd searchAnchor(FeatureRows mix, FeatureRows recording, int which,
                      const MatchParams& params) {
    const int32_t nc = static_cast<int32_t>(std::min<size_t>(recording.size(), INT32_MAX));
    const int64_t mixRows = static_cast<int64_t>(mix.size());
    const bool guided = params.flexible;
    const int32_t L = anchorRows(nc, guided);
    if (nc < kMinRecordingRows || mixRows < 2 * static_cast<int64_t>(L))
        throw std::runtime_error(kTooShort);

    const bool isStart = which == 0;
    const double clipHint = isStart ? params.startClipHint : params.endClipHint;
    const double mixHint = isStart ? params.startHint : params.endHint;
    const bool clipHinted = given(clipHint);
    const int64_t e = std::max(nc - L, 0);

    // Region of the anchor's first recording row.
    int64_t lo = 0, hi = e;
    if (clipHinted) {
        lo = rowsTrunc((clipHint - params.clipRadius) * kRowsPerSecond);
        hi = rowsTrunc((clipHint + params.clipRadius) * kRowsPerSecond) - L;
    } else if (!params.wideClip) {
        const int32_t k = guided ? 2 : 3;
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

    // Candidate recording positions.
    int64_t span = hi - lo;
    std::vector<int64_t> offsets;
    if (!clipHinted && !params.wideClip) {
        span = std::min<int64_t>(span, guided ? kGuidedClipSpan : kClipSpan);
        offsets = {0, span / 2, span};
    } else {
        const int64_t m = span / (L / 2);
        const int64_t c = m < 1 ? 2 : std::min<int64_t>(m, kMaxSpreadPositions) + 1;
        for (int64_t j = 0; j < c; ++j) offsets.push_back(j * span / (c - 1));
    }

    // Coarse scan.
    std::vector<AnchorCandidate> candidates;
    for (const int64_t offset : offsets) {
        const int64_t p = isStart ? lo + offset : hi - offset;
        for (const double s : kCoarseSpeeds) {
            int64_t first = 0, end = mixRows;
            if (given(mixHint)) {
                first = std::max<int64_t>(
                    0, rowsTrunc((mixHint - params.radius) * kRowsPerSecond - s * L / 2.0));
                end = std::min<int64_t>(rowsTrunc((mixHint + params.radius) * kRowsPerSecond),
                                        mixRows);
            }
            for (int64_t i = first; i < end && fits(i, s, L, mixRows); i += kCoarseStep) {
                if (!nearHint(i, s, L, mixHint, params.radius)) continue;
                const double sc = score(mix, recording, i, p, L, kCoarseStep, s);
                if (sc > kCandidateScore)
                    candidates.push_back({static_cast<int32_t>(i), static_cast<int32_t>(p), s, sc});
            }
        }
    }
    if (candidates.empty()) return MatchEnd{};
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.score > b.score; });

    // Refinement of the best distinct alignments.
    std::vector<AnchorCandidate> refined;
    for (const AnchorCandidate& cand : candidates) {
        if (refined.size() >= kRefinedResults) break;
        const int64_t alignment = static_cast<int64_t>(cand.clipRow) - cand.mixRow;
        const bool seen = std::any_of(refined.begin(), refined.end(), [&](const auto& r) {
            return std::abs(static_cast<int64_t>(r.clipRow) - r.mixRow - alignment) <=
                   kSameAlignmentRows;
        });
        if (seen) continue;

        AnchorCandidate best = cand;
        best.score = -1.0;
        for (int64_t j = std::max<int64_t>(0, cand.mixRow - kFineRows);
             j <= cand.mixRow + kFineRows; ++j) {
            for (const double s :
                 {cand.speed - kFineSpeedStep, cand.speed, cand.speed + kFineSpeedStep}) {
                if (!fits(j, s, L, mixRows) || !nearHint(j, s, L, mixHint, params.radius)) continue;
                const double sc = score(mix, recording, j, cand.clipRow, L, 1, s);
                if (sc > best.score) best = {static_cast<int32_t>(j), cand.clipRow, s, sc};
            }
        }
        const AnchorCandidate fine = best;
        for (int64_t k = std::max<int64_t>(lo, cand.clipRow - kTrackRows);
             k <= std::min<int64_t>(hi, cand.clipRow + kTrackRows); k += kTrackStep) {
            const int64_t predicted =
                fine.mixRow + std::llround(fine.speed * static_cast<double>(k - cand.clipRow));
            for (int64_t j = std::max<int64_t>(0, predicted - kTrackSearchRows);
                 j <= predicted + kTrackSearchRows; ++j) {
                if (!fits(j, fine.speed, L, mixRows) ||
                    !nearHint(j, fine.speed, L, mixHint, params.radius))
                    continue;
                const double sc = score(mix, recording, j, k, L, 1, fine.speed);
                if (sc > best.score)
                    best = {static_cast<int32_t>(j), static_cast<int32_t>(k), fine.speed, sc};
            }
        }
        refined.push_back(best);
    }
    std::stable_sort(refined.begin(), refined.end(),
                     [](const auto& a, const auto& b) { return a.score > b.score; });

    const AnchorCandidate& r0 = refined.front();
    MatchEnd out;
    out.mixTime = (r0.mixRow + r0.speed * L / 2.0) / kRowsPerSecond;
    out.clipTime = (r0.clipRow + L / 2.0) / kRowsPerSecond;
    out.score = r0.score;
    out.margin = r0.score - (refined.size() > 1 ? refined[1].score : 0.0);
    out.mixWindowStart = r0.mixRow / kRowsPerSecond;
    out.mixWindowEnd = (r0.mixRow + L * r0.speed) / kRowsPerSecond;
    out.clipWindowStart = r0.clipRow / kRowsPerSecond;
    out.clipWindowEnd = (r0.clipRow + static_cast<double>(L)) / kRowsPerSecond;
    out.speed = r0.speed;
    return out;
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

MatchResult findTransitionAnchors(FeatureRows mix, FeatureRows recording,
                                  const MatchParams& params) {
    const int32_t nc = static_cast<int32_t>(std::min<size_t>(recording.size(), INT32_MAX));
    const bool guided = params.flexible;
    const int32_t L = anchorRows(nc, guided);
    const double w = L / kRowsPerSecond;
    const double accept = guided ? kGuidedAcceptScore : kAcceptScore;
    const double low = accept - kLowThresholdBelowAccept;
    const double mixDuration = static_cast<double>(mix.size()) / kRowsPerSecond;
    const double clipDuration = static_cast<double>(recording.size()) / kRowsPerSecond;

    MatchResult result;
    MatchEnd start = searchAnchor(mix, recording, 0, params);
    MatchEnd end = searchAnchor(mix, recording, 1, params);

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
            if (far || end.score < accept) {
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
    const std::vector<BandTriple> recFeatures = threeBandFeatures(recording, sampleRate);
    MatchResult result;
    try {
        result = findTransitionAnchors(mixFeatures, recFeatures, params);
    } catch (const std::runtime_error&) {
        if (params.wideClip || (given(params.startClipHint) && given(params.endClipHint))) throw;
        params.wideClip = true;
        result = findTransitionAnchors(mixFeatures, recFeatures, params);
    }
    for (MatchEnd* end : {&result.start, &result.end}) {
        if (end->inferred) continue;
        const SpeedFit fit =
            refineAnchorSpeed(*end, mixChannels, recording, sampleRate, kSpeedRefineMargin);
        if (fit.valid) applySpeedFit(*end, fit);
    }
    return result;
}

} // namespace quillbarrow::repair
