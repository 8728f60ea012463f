// The commands that work the mix check's proposed fix: proposing a fix for a flag, a splice for
// a range and a trim of an edge, nudging a splice, the crossfade, the audition, applying and
// dropping it. Each checks its preconditions, awaits the state's operation and answers from how it
// ended: the proposal or the status.
#include "control/control_api.h"
#include "control/control_params.h"
#include "control/control_status.h"
#include "control/mixcheck_control_json.h"
#include "core/app_environment.h"
#include "document/audio_document.h"
#include "document/view_navigation.h"
#include "mixcheck/audition.h"
#include "mixcheck/mix_check_session.h"

#include <QPointer>

#include <cmath>

namespace morrowdale {

namespace {

using json = nlohmann::json;

// The upper end for set_cut_fade, which clamps to it instead of refusing. Repairs have a limit of
// their own.
constexpr double kLongestFadeSeconds = 0.5;
// More beats than any mix holds: a larger nudge is a client's mistake, not a request.
constexpr double kMostBeats = 1e6;

// Each message names the command that has to come first. Fade, audition and apply accept any kind
// of proposal and use this one; the nudge needs a splice and uses the next.
const QString kNoProposal = u"No proposed cut. Call propose_cut."_qs;
const QString kNoSplice = u"No splice proposed. Call propose_splice."_qs;

// Takes the parameter's name so that commands with different parameters share one wording.
ControlError notFinite(const char* name) {
    return ControlError::badParams(u"'"_qs + QString::fromUtf8(name) +
                                   u"' must be a finite number"_qs);
}

// The proposal a measurement ended with; after a refusal the proposal that stands (a request
// that started nothing reports it), else `nothing`.
CommandResult proposalReply(const AppEnvironment* env, const Outcome<ProposedCut>& proposed,
                            const QString& nothing) {
    // A new proposal always comes first; the one that stands is looked at only when the
    // measurement brought none.
    if (proposed) return CommandResult::ok(proposedCutJSON(*env, proposed.value()));
    // Only a refusal is answered with the proposal that stands. Any other unsuccessful end gives
    // `nothing`, even if an older proposal is still there. `env` is tested first because it may
    // have turned null during the caller's await.
    if (env && proposed.isRefused() && env->mixCheck().proposedCut())
        return CommandResult::ok(proposedCutJSON(*env, *env->mixCheck().proposedCut()));
    return CommandResult::fail(ControlError::failed(nothing));
}

// Finds the flag, checks that its kind has a fix, shows it and then awaits the measurement.
// trim_silence ends in the same two session calls after choosing its flag itself.
QCoro::Task<CommandResult> proposeCutCommand(ControlAPI& api, json params) {
    QPointer<AppEnvironment> env(&api.env());
    auto found = flagForParams(*env, params);
    if (!found) co_return CommandResult::fail(found.error());
    const MixIssue flag = found.value();
    // For a pitch dip the answer depends on the single flag, so two dips can differ; for the other
    // kinds the kind alone decides.
    const bool allowed = flag.kind == MixIssueKind::pitchDip
                             ? flag.canProposeCut()
                             : mixIssueKindAllowsCutProposal(flag.kind);
    if (!allowed)
        co_return CommandResult::fail(ControlError::failed(
            u"No autofix for this "_qs + mixIssueKindTitle(flag.kind).toLower() + u"."_qs));
    // Comes after the test above, so a flag without a fix does not move the user's view. The view
    // moves even when the measurement then finds nothing.
    env->mixCheck().revealIssue(flag);
    auto proposing = env->mixCheck().proposeFixForIssue(flag);
    const Outcome<ProposedCut> proposed = co_await proposing;
    co_return proposalReply(env, proposed, u"No cut could be proposed here."_qs);
}

QCoro::Task<CommandResult> proposeSpliceCommand(ControlAPI& api, json params) {
    QPointer<AppEnvironment> env(&api.env());
    if (!env->document().audio())
        co_return CommandResult::fail(ControlError::notReady(u"No audio loaded."_qs));
    const auto start = doubleParam(params, "startSeconds");
    const auto end = doubleParam(params, "endSeconds");
    // Left empty unless both ends are given. The session then works from the selection, which is
    // why one must exist in that case.
    std::optional<FrameRange> range;
    if (start && end) {
        auto a = framesFromSeconds(*env, *start, "startSeconds");
        if (!a) co_return CommandResult::fail(a.error());
        auto b = framesFromSeconds(*env, *end, "endSeconds");
        if (!b) co_return CommandResult::fail(b.error());
        // The ends may come in either order. At 48000 frames a second, a start of 75 s and an end
        // of 60 s become frames 2880000 to 3600000. Equal ends give an empty range, which is
        // passed on as it is.
        range = FrameRange{std::min(a.value(), b.value()), std::max(a.value(), b.value())};
    } else if (!env->view().selection()) {
        co_return CommandResult::fail(
            ControlError::badParams(u"give startSeconds / endSeconds or select a range first"_qs));
    }
    auto proposing = env->mixCheck().proposeSpliceForSelection(range);
    const Outcome<ProposedCut> proposed = co_await proposing;
    co_return proposalReply(env, proposed, u"No splice could be proposed here."_qs);
}

QCoro::Task<CommandResult> nudgeSpliceCommand(ControlAPI& api, json params) {
    QPointer<AppEnvironment> env(&api.env());
    // A reference to the session's own proposal, not a copy. It is used only before the await,
    // because the nudge may replace or drop what it refers to.
    const auto& proposal = env->mixCheck().proposedCut();
    // The mode is a variant. A shift, a trim or a plain cut is a proposal too, but has no splice
    // to move, so it gets the same answer as no proposal at all.
    if (!proposal || !std::holds_alternative<ProposedCut::Splice>(proposal->mode))
        co_return CommandResult::fail(ControlError::notReady(kNoSplice));
    // Kept as the answer in case no proposal is left once the nudge has ended.
    const ProposedCut before = *proposal;
    const double beats = doubleParam(params, "beats").value_or(0.0);
    // Must come before the range test and the cast: a NaN compares false with any limit, so it
    // would slip through, and converting it to an integer is undefined.
    if (!std::isfinite(beats)) co_return CommandResult::fail(notFinite("beats"));
    // Also keeps the cast below well inside int64_t. Fractions are cut off toward zero, so 2.9
    // moves two beats later, -2.9 two beats earlier and 0.5 not at all.
    if (std::abs(beats) > kMostBeats)
        co_return CommandResult::fail(ControlError::badParams(u"'beats' is out of range"_qs));
    // A nudge that does not apply changes nothing: the proposal as it stands is the answer.
    auto nudging = env->mixCheck().nudgeSplice(static_cast<int64_t>(std::trunc(beats)));
    co_await nudging;
    if (!env) co_return CommandResult::fail(ControlError::failed(u"The application closed."_qs));
    // The proposal is read anew from the session, since the nudge may have changed it during the
    // await.
    co_return CommandResult::ok(
        proposedCutJSON(*env, env->mixCheck().proposedCut().value_or(before)));
}

// Saves the client from looking up the flag: it picks the silence flag at the wanted edge and then
// has the session propose that flag's fix, as propose_cut does.
QCoro::Task<CommandResult> trimSilenceCommand(ControlAPI& api, json params) {
    QPointer<AppEnvironment> env(&api.env());
    if (!env->document().audio())
        co_return CommandResult::fail(ControlError::notReady(u"No audio loaded."_qs));
    const std::optional<QString> which = stringParam(params, "which");
    if (!which) co_return CommandResult::fail(notAString("which"));
    // Any text but "start" is taken as the end; the schema's enum is what limits the choice to the
    // two.
    const bool start = *which == u"start"_qs;
    const int64_t sr = env->document().audio()->sampleRate;
    // How near to the edge a flag must come, a tenth of a second in frames: 4410 at a sample rate
    // of 44100. `span` and `total` are in frames as well.
    const int64_t tenth = sr / 10;
    const int64_t total = env->view().viewport().totalFrames;
    std::optional<MixIssue> touching;
    // Flags marked as noise are left out, so a silence the user has dismissed is not trimmed. The
    // first match in the list's order wins.
    for (const MixIssue& issue : env->mixCheck().nonNoiseIssues()) {
        if (issue.kind != MixIssueKind::silence) continue;
        const FrameRange span = issue.frameRange(sr);
        const bool atStart = span.start <= tenth;
        // With 44100 frames a second and 10000000 in all, a start flag begins at frame 4410 or
        // before, and an end flag ends at 9995590 or after. A silence over the whole mix counts as
        // the start only, so asking for the end passes over it.
        if (start ? atStart : (!atStart && span.end >= total - tenth)) {
            touching = issue;
            break;
        }
    }
    if (!touching)
        co_return CommandResult::fail(ControlError::failed(
            u"No silence flag touches the "_qs + *which + u" of the mix. Scan first."_qs));
    // From here on the flag is a copy held by this coroutine, so the await does not depend on the
    // session's list staying as it is. Its kind needs no further test, as only silence gets this
    // far.
    env->mixCheck().revealIssue(*touching);
    auto proposing = env->mixCheck().proposeFixForIssue(*touching);
    const Outcome<ProposedCut> proposed = co_await proposing;
    co_return proposalReply(env, proposed, u"No trim could be proposed."_qs);
}

QCoro::Task<CommandResult> setCutFadeCommand(ControlAPI& api, json params) {
    AppEnvironment& env = api.env();
    if (!env.mixCheck().proposedCut())
        co_return CommandResult::fail(ControlError::notReady(kNoProposal));
    const std::optional<double> seconds = doubleParam(params, "seconds");
    if (!seconds) co_return CommandResult::fail(notANumber("seconds"));
    // std::clamp hands a NaN back unchanged, so it has to be stopped here. Infinity is refused as
    // well, though the clamp would have made it the longest fade.
    if (!std::isfinite(*seconds)) co_return CommandResult::fail(notFinite("seconds"));
    // Out-of-range lengths are pulled in without an error: 0.8 becomes 0.5 and -1 becomes 0, a
    // hard cut. The returned proposal shows the client the value that was set.
    env.mixCheck().setProposedCutFade(std::clamp(*seconds, 0.0, kLongestFadeSeconds));
    // An audition still playing began before the new fade was set, so it is stopped instead of
    // being left to play the old join.
    env.audition().stopTransitionPreview();
    co_return CommandResult::ok(proposedCutJSON(env, *env.mixCheck().proposedCut()));
}

QCoro::Task<CommandResult> auditionCutCommand(ControlAPI& api, json) {
    QPointer<AppEnvironment> env(&api.env());
    if (!env->mixCheck().proposedCut())
        co_return CommandResult::fail(ControlError::notReady(kNoProposal));
    // Answered once the audition plays (or could not), so the status shows it.
    auto auditioning = env->mixCheck().auditionProposedCut();
    co_await auditioning;
    // The status below is read through `env`, so this test has to stand between the await and the
    // answer.
    if (!env) co_return CommandResult::fail(ControlError::failed(u"The application closed."_qs));
    co_return CommandResult::ok(statusJSON(*env));
}

QCoro::Task<CommandResult> applyCutCommand(ControlAPI& api, json) {
    QPointer<AppEnvironment> env(&api.env());
    if (!env->mixCheck().proposedCut())
        co_return CommandResult::fail(ControlError::notReady(kNoProposal));
    // A refusal is answered at once with its reason; a failure with the engine's text.
    auto applying = env->mixCheck().applyProposedCut();
    const Outcome<> applied = co_await applying;
    // Tested before the outcome, so that a client hears that the application closed and not
    // whatever the interrupted edit ended with.
    if (!env) co_return CommandResult::fail(ControlError::failed(u"The application closed."_qs));
    if (!applied) co_return CommandResult::fail(ControlError::failed(applied.text()));
    co_return CommandResult::ok(statusJSON(*env));
}

// Asks for no proposal first, so a client can call it at any time, twice in a row too, and gets
// the status instead of an error.
QCoro::Task<CommandResult> cancelCutCommand(ControlAPI& api, json) {
    api.env().mixCheck().clearProposedCut();
    co_return CommandResult::ok(statusJSON(api.env()));
}

// Goes to the audition directly, not through the mix check. The proposal stays: set_cut_fade makes
// the same call and still returns the proposal after it.
QCoro::Task<CommandResult> stopPreviewCommand(ControlAPI& api, json) {
    api.env().audition().stopTransitionPreview();
    co_return CommandResult::ok(statusJSON(api.env()));
}

} // namespace

// These commands make or move a proposal; those of registerCutCommands mostly work on the one that
// stands. The two sets share the session's single proposal, so each new one replaces what
// apply_cut would apply.
void registerProposalCommands(ControlAPI& api) {
    api.add({"propose_cut",
             "Propose the autofix for a flag and return it: a beat-aligned cut (downbeat before → "
             "downbeat after); for a timing jump a shift of exactly the measured step at the jump "
             "(`mode` = shift, with `shiftMs` and `at`); for silence touching the start or end of "
             "the mix a trim (`mode` = trim, `edge`).",
             {{"flag", {{"type", "string"}}}},
             {"flag"},
             proposeCutCommand});
    // Neither end is required, because the selection can stand in for them; the handler reports it
    // when both the range and the selection are missing.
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
    // In the braces of a json value, a list becomes an object only if each element is a pair that
    // begins with a string. The two plain strings of the enum therefore stay an array.
    api.add({"trim_silence",
             "Propose trimming the silence at the start or the end of the mix (the silence flag "
             "touching that edge) up to the nearest downbeat, and return the proposal; apply_cut "
             "applies it.",
             {{"which", {{"type", "string"}, {"enum", {"start", "end"}}}}},
             {"which"},
             trimSilenceCommand});
    // The schema sets no limits on the number; the handler clamps it.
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
