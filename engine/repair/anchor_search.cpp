#include "repair/anchor_search.h"

#include "repair/anchor_rows.h"
#include "repair/anchor_search_steps.h"
#include "repair/join_placement.h"
#include "repair/speed_refine.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quillbarrow::repair {

namespace {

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
// Inferred ends sit this far (seconds) inside the recording, with windows of ± this much.
constexpr double kInferredInset = 2.0;
constexpr double kSpeedRefineMargin = 0.1;
// Two places of one join whose scores lie within this are a near-tie; a join further than
// kPredictedPlaceSeconds from where the other join puts it is worth a second look then.
constexpr double kNearTieScore = 0.02;
constexpr double kPredictedPlaceSeconds = 2.0;
// An end anchor whose alignment lies further than this (seconds) from the start's holds the
// incoming track cued anew by the take (see takeNewCue).
constexpr double kNewCueSeconds = 1.0;
// Options: radius bounds (seconds).
constexpr double kMinRadius = 1.0;
constexpr double kMaxRadius = 300.0;

const char* const kTooShort =
    "Use a replacement with at least eight seconds of audio and matching material at both ends.";
const char* const kNotFound =
    "Could not find both ends reliably. Include more clean audio, or use Guided matching and say "
    "where in the mix and in the recording each join sits.";
const char* const kGuidedNotFound = "No reliable anchor in the search area. Move the hints — "
                                    "including the recording-side ones — or widen the search "
                                    "radius.";

int32_t anchorRows(int32_t recordingRows, bool guided) {
    return std::min(recordingRows / 4, guided ? kGuidedAnchorRows : kAnchorRows);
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
