// The commands that work the mix check's proposed fix: proposing a fix for a flag, a splice for
// a range and a trim of an edge, nudging a splice, the crossfade, the audition, applying and
// dropping it. Each checks its preconditions, calls the state's operation, waits where that
// operation finishes later, and reports the proposal or the status.
#include "control/control_api.h"
#include "control/control_params.h"
#include "control/control_status.h"
#include "control/control_wait.h"
#include "control/mixcheck_control_json.h"
#include "core/app_environment.h"

#include <QPointer>

#include <chrono>
#include <cmath>

namespace morrowdale {

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr auto kProposeLimit = std::chrono::milliseconds(120s);
constexpr auto kSpliceLimit = std::chrono::milliseconds(180s);
constexpr auto kNudgeLimit = std::chrono::milliseconds(60s);
constexpr auto kApplyLimit = std::chrono::milliseconds(300s);
constexpr double kLongestFadeSeconds = 0.5;
// More beats than any mix holds: a larger nudge is a client's mistake, not a request.
constexpr double kMostBeats = 1e6;

const QString kNoProposal = u"No proposed cut. Call propose_cut."_qs;
const QString kNoSplice = u"No splice proposed. Call propose_splice."_qs;

ControlError notFinite(const char* name) {
    return ControlError::badParams(u"'"_qs + QString::fromUtf8(name) +
                                   u"' must be a finite number"_qs);
}

// Waits while a proposal is measured, then reports it or `nothing`.
QCoro::Task<CommandResult> awaitProposal(QPointer<AppEnvironment> env,
                                         std::chrono::milliseconds limit, QString waitedFor,
                                         QString nothing) {
    auto waiting = pollUntil(
        env, [&] { return !env->proposingCut(); }, limit);
    const WaitEnd end = co_await waiting;
    if (end != WaitEnd::done) co_return CommandResult::fail(waitError(end, waitedFor));
    if (!env->proposedCut()) co_return CommandResult::fail(ControlError::failed(nothing));
    co_return CommandResult::ok(proposedCutJSON(*env, *env->proposedCut()));
}

QCoro::Task<CommandResult> proposeCutCommand(ControlAPI& api, json params) {
    QPointer<AppEnvironment> env(&api.env());
    auto found = flagForParams(*env, params);
    if (auto* error = std::get_if<ControlError>(&found)) co_return CommandResult::fail(*error);
    const MixIssue flag = std::get<MixIssue>(found);
    const bool allowed = flag.kind == MixIssueKind::pitchDip
                             ? flag.canProposeCut()
                             : mixIssueKindAllowsCutProposal(flag.kind);
    if (!allowed)
        co_return CommandResult::fail(ControlError::failed(
            u"No autofix for this "_qs + mixIssueKindTitle(flag.kind).toLower() + u"."_qs));
    env->revealIssue(flag);
    env->proposeFixForIssue(flag);
    auto proposing =
        awaitProposal(env, kProposeLimit, u"cut proposal"_qs, u"No cut could be proposed here."_qs);
    CommandResult result = co_await proposing;
    co_return result;
}

QCoro::Task<CommandResult> proposeSpliceCommand(ControlAPI& api, json params) {
    QPointer<AppEnvironment> env(&api.env());
    if (!env->audio())
        co_return CommandResult::fail(ControlError::notReady(u"No audio loaded."_qs));
    const auto start = doubleParam(params, "startSeconds");
    const auto end = doubleParam(params, "endSeconds");
    std::optional<FrameSpan> range;
    if (start && end) {
        auto a = framesFromSeconds(*env, *start, "startSeconds");
        if (auto* error = std::get_if<ControlError>(&a)) co_return CommandResult::fail(*error);
        auto b = framesFromSeconds(*env, *end, "endSeconds");
        if (auto* error = std::get_if<ControlError>(&b)) co_return CommandResult::fail(*error);
        range = FrameSpan{std::min(std::get<int64_t>(a), std::get<int64_t>(b)),
                          std::max(std::get<int64_t>(a), std::get<int64_t>(b))};
    } else if (!env->selection()) {
        co_return CommandResult::fail(
            ControlError::badParams(u"give startSeconds / endSeconds or select a range first"_qs));
    }
    env->proposeSpliceForSelection(range);
    auto proposing = awaitProposal(env, kSpliceLimit, u"splice proposal"_qs,
                                   u"No splice could be proposed here."_qs);
    CommandResult result = co_await proposing;
    co_return result;
}

QCoro::Task<CommandResult> nudgeSpliceCommand(ControlAPI& api, json params) {
    QPointer<AppEnvironment> env(&api.env());
    const auto& proposal = env->proposedCut();
    if (!proposal || !std::holds_alternative<ProposedCut::Splice>(proposal->mode))
        co_return CommandResult::fail(ControlError::notReady(kNoSplice));
    const ProposedCut before = *proposal;
    const double beats = doubleParam(params, "beats").value_or(0.0);
    if (!std::isfinite(beats)) co_return CommandResult::fail(notFinite("beats"));
    if (std::abs(beats) > kMostBeats)
        co_return CommandResult::fail(ControlError::badParams(u"'beats' is out of range"_qs));
    env->nudgeSplice(static_cast<int64_t>(std::trunc(beats)));
    auto waiting = pollUntil(
        env, [&] { return !env->proposingCut(); }, kNudgeLimit);
    const WaitEnd end = co_await waiting;
    if (end != WaitEnd::done)
        co_return CommandResult::fail(waitError(end, u"splice re-measure"_qs));
    co_return CommandResult::ok(proposedCutJSON(*env, env->proposedCut().value_or(before)));
}

QCoro::Task<CommandResult> trimSilenceCommand(ControlAPI& api, json params) {
    QPointer<AppEnvironment> env(&api.env());
    if (!env->audio())
        co_return CommandResult::fail(ControlError::notReady(u"No audio loaded."_qs));
    const std::optional<QString> which = stringParam(params, "which");
    if (!which) co_return CommandResult::fail(notAString("which"));
    const bool start = *which == u"start"_qs;
    const int64_t sr = env->audio()->sampleRate;
    const int64_t tenth = sr / 10;
    const int64_t total = env->viewport().totalFrames;
    std::optional<MixIssue> touching;
    for (const MixIssue& issue : env->nonNoiseIssues()) {
        if (issue.kind != MixIssueKind::silence) continue;
        const FrameSpan span = issue.frameRange(sr);
        const bool atStart = span.first <= tenth;
        if (start ? atStart : (!atStart && span.end >= total - tenth)) {
            touching = issue;
            break;
        }
    }
    if (!touching)
        co_return CommandResult::fail(ControlError::failed(
            u"No silence flag touches the "_qs + *which + u" of the mix. Scan first."_qs));
    env->revealIssue(*touching);
    env->proposeFixForIssue(*touching);
    auto proposing =
        awaitProposal(env, kProposeLimit, u"trim proposal"_qs, u"No trim could be proposed."_qs);
    CommandResult result = co_await proposing;
    co_return result;
}

QCoro::Task<CommandResult> setCutFadeCommand(ControlAPI& api, json params) {
    AppEnvironment& env = api.env();
    if (!env.proposedCut()) co_return CommandResult::fail(ControlError::notReady(kNoProposal));
    const std::optional<double> seconds = doubleParam(params, "seconds");
    if (!seconds) co_return CommandResult::fail(notANumber("seconds"));
    if (!std::isfinite(*seconds)) co_return CommandResult::fail(notFinite("seconds"));
    ProposedCut changed = *env.proposedCut();
    changed.fadeSeconds = std::clamp(*seconds, 0.0, kLongestFadeSeconds);
    env.setProposedCut(changed);
    env.stopTransitionPreview();
    co_return CommandResult::ok(proposedCutJSON(env, changed));
}

QCoro::Task<CommandResult> auditionCutCommand(ControlAPI& api, json) {
    AppEnvironment& env = api.env();
    if (!env.proposedCut()) co_return CommandResult::fail(ControlError::notReady(kNoProposal));
    env.auditionProposedCut();
    co_return CommandResult::ok(statusJSON(env));
}

QCoro::Task<CommandResult> applyCutCommand(ControlAPI& api, json) {
    QPointer<AppEnvironment> env(&api.env());
    if (!env->proposedCut()) co_return CommandResult::fail(ControlError::notReady(kNoProposal));
    // A refusal is answered at once with its reason rather than after the wait runs out.
    if (const auto refusal = env->applyRefusal())
        co_return CommandResult::fail(ControlError::failed(*refusal));
    const std::optional<uint64_t> ticket = env->applyProposedCut();
    if (!ticket) co_return CommandResult::fail(ControlError::failed(AppEnvironment::kBusyMessage));
    auto waiting = pollUntil(
        env, [&] { return env->applyOutcome(*ticket).has_value() && env->audioBusy().isIdle(); },
        kApplyLimit);
    const WaitEnd end = co_await waiting;
    if (end != WaitEnd::done) co_return CommandResult::fail(waitError(end, u"cut to apply"_qs));
    // Judged by this apply's own outcome: an older error text says nothing about it.
    if (const QString error = *env->applyOutcome(*ticket); !error.isEmpty())
        co_return CommandResult::fail(ControlError::failed(error));
    co_return CommandResult::ok(statusJSON(*env));
}

QCoro::Task<CommandResult> cancelCutCommand(ControlAPI& api, json) {
    api.env().clearProposedCut();
    co_return CommandResult::ok(statusJSON(api.env()));
}

QCoro::Task<CommandResult> stopPreviewCommand(ControlAPI& api, json) {
    api.env().stopTransitionPreview();
    co_return CommandResult::ok(statusJSON(api.env()));
}

} // namespace

void registerProposalCommands(ControlAPI& api) {
    api.add({"propose_cut",
             "Propose the autofix for a flag and return it: a beat-aligned cut (downbeat before → "
             "downbeat after); for a timing jump a shift of exactly the measured step at the jump "
             "(`mode` = shift, with `shiftMs` and `at`); for silence touching the start or end of "
             "the mix a trim (`mode` = trim, `edge`).",
             {{"flag", {{"type", "string"}}}},
             {"flag"},
             proposeCutCommand});
    api.add({"propose_splice",
             "Splice a failed transition out of a range (defaults to the selection): find where "
             "the track before it continues after it at the same place in its phrase and propose "
             "cutting [out, in); returns the proposal (`mode` = splice with `similarity`, `bass`, "
             "`mids`; or a plain grid cut of the range when nothing continues). Then "
             "audition_cut / apply_cut.",
             {{"startSeconds", {{"type", "number"}}}, {"endSeconds", {{"type", "number"}}}},
             {},
             proposeSpliceCommand});
    api.add({"nudge_splice",
             "Move the proposed splice's in-point by whole beats (negative = earlier) and "
             "re-measure the join.",
             {{"beats", {{"type", "integer"}}}},
             {"beats"},
             nudgeSpliceCommand});
}

void registerCutCommands(ControlAPI& api) {
    api.add({"trim_silence",
             "Propose trimming the silence at the start or the end of the mix (the silence flag "
             "touching that edge) up to the nearest downbeat, and return the proposal; apply_cut "
             "applies it.",
             {{"which", {{"type", "string"}, {"enum", {"start", "end"}}}}},
             {"which"},
             trimSilenceCommand});
    api.add({"set_cut_fade",
             "Crossfade length for the proposed cut, in seconds (0 = hard cut).",
             {{"seconds", {{"type", "number"}}}},
             {"seconds"},
             setCutFadeCommand});
    api.add({"audition_cut",
             "Play four seconds before the proposed cut's join through four seconds after, as "
             "the cut would leave them.",
             json::object(),
             {},
             auditionCutCommand});
    api.add({"apply_cut",
             "Apply the proposed cut as a wave edit (undo with undo). Later flags and repairs move "
             "up with the mix.",
             json::object(),
             {},
             applyCutCommand});
    api.add({"cancel_cut", "Drop the proposed cut.", json::object(), {}, cancelCutCommand});
    api.add({"stop_preview",
             "Stop any audition (cut or transition).",
             json::object(),
             {},
             stopPreviewCommand});
}

} // namespace morrowdale
