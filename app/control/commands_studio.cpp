// The Transition Studio's commands: measuring a source track, opening the studio with a
// transition, steering and reporting its timeline, listening, stopping, and rendering a
// transition (optionally handed on to the repair list). They act on the one studio state through
// the same operations as the studio sheet.
#include "base/atomic_bulk_write.h"
#include "control/control_api.h"
#include "control/control_params.h"
#include "control/control_status.h"
#include "core/app_environment.h"
#include "core/transition_studio.h"
#include "document/audio_document.h"
#include "host/host_bridge.h"
#include "playback/playback_engine.h"
#include "studio/studio_repair_refusal.h"
#include "studio/studio_state.h"

#include <QPointer>
#include <QUrl>
#include <qcoro/qcorofuture.h>

#include <cmath>

namespace morrowdale {

namespace {

using json = nlohmann::json;
using Deck = StudioState::Deck;

// Returned after a wait when the QPointer to the environment has gone null, meaning the
// application state was destroyed while the host was working.
const QString kClosed = u"The application closed."_qs;

QString fileURL(const QString& path) {
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

// A number parameter: none when absent or unusable; a refusal when it is not finite, so no
// client number makes the timeline's loops or clamps meaningless.
Result<std::optional<double>, ControlError> finiteParam(const json& params, const char* name) {
    const auto v = doubleParam(params, name);
    // A clamp alone would not stop NaN: comparisons with it are false, so std::max(NaN, 0.0)
    // returns NaN and it would pass straight through the limits in the timeline command.
    if (v && !std::isfinite(*v))
        return ControlError::badParams(u"'"_qs + QString::fromUtf8(name) +
                                       u"' must be a finite number"_qs);
    return v;
}

// The `spec` object as a `TransitionSpec`, or the refusal of its values.
Result<TransitionSpec, ControlError> specParam(const json& params) {
    // A missing spec and one that is not an object get the same refusal.
    const auto it = params.find("spec");
    if (it == params.end() || !it->is_object())
        return ControlError::badParams(u"spec must be an object"_qs);
    // The values are checked before the conversion, so fromDictionary only receives an object for
    // which no problem was reported.
    if (const auto problem = transitionSpecProblem(*it)) return ControlError::badParams(*problem);
    return TransitionSpec::fromDictionary(*it);
}

json analysisJSON(const StudioTrackInfo& info) {
    return {{"path", info.url.toStdString()},      {"bpm", info.bpm},
            {"key", info.keyName().toStdString()}, {"keyConfidence", info.keyConfidence},
            {"durationSeconds", info.duration},    {"sampleRate", info.sampleRate},
            {"channels", info.channels},           {"phraseStarts", info.phraseStarts}};
}

// Analyses `path` off the GUI thread; the engine's error as the command's.
QCoro::Task<Result<StudioTrackInfo, ControlError>> analyse(AppEnvironment& env, QString path) {
    // `env` is used only before the wait; afterwards just the copied path and the answer are
    // touched. That is why this task has no liveness check of its own and its callers test their
    // QPointer when it returns.
    auto analysing = env.hostBridge().analyzeTrack(fileURL(path));
    const Result<QBTrackAnalysis> answer = co_await analysing;
    if (!answer) co_return ControlError::failed(QString::fromStdString(answer.error().message));
    co_return StudioTrackInfo::fromHost(path, *answer);
}

// Snapshot of the timeline, taken after the command has made its changes, so a client reads back
// the clamped values rather than the ones it sent.
json timelineJSON(const StudioState& s) {
    const TransitionSpec& spec = s.spec();
    // The swap point counts 16 beats to a phrase from where B enters: with B entering at 30 s,
    // swapAtPhrase 2 and 120 BPM it is 30 + 2 * 16 * 0.5 = 46 s. An unset shift reads as 0, an
    // unset autoAlign as true, and a missing preview end as null.
    return {{"fromSeconds", s.previewStart()},
            {"zoom", s.timelineZoom()},
            {"startSeconds", s.timelineStart()},
            {"bShiftSeconds", spec.bShiftSeconds.value_or(0.0)},
            {"autoAlign", spec.autoAlign.value_or(true)},
            {"loop", s.loopPreview()},
            {"playing", s.playing()},
            {"playheadSeconds", s.playhead()},
            {"renderCurrent", s.currentRender().has_value()},
            {"bEnter", s.bEntrySeconds()},
            {"swap", s.bEntrySeconds() + spec.swapAtPhrase * 16.0 * (60.0 / s.effectiveBPM())},
            {"end", s.timelineLength()},
            {"toSeconds", s.previewEnd() ? json(*s.previewEnd()) : json(nullptr)},
            {"snap", s.snapToKicks()},
            {"follow", s.followPlayhead()},
            {"spec", spec.hostDictionary()},
            {"aKicks", s.trackA() ? s.trackA()->kickTimes.size() : 0},
            {"bKicks", s.trackB() ? s.trackB()->kickTimes.size() : 0}};
}

// Only measures: the result goes to the client and no deck of the studio is changed.
QCoro::Task<CommandResult> studioAnalyzeCommand(ControlAPI& api, json params) {
    const auto path = stringParam(params, "path");
    if (!path) co_return CommandResult::fail(notAString("path"));
    // The analysis suspends this handler, and the application state may be destroyed meanwhile.
    // The QPointer then turns null, which a plain reference could not show.
    QPointer<AppEnvironment> env(&api.env());
    auto analysing = analyse(*env, *path);
    const Result<StudioTrackInfo, ControlError> info = co_await analysing;
    if (!env) co_return CommandResult::fail(ControlError::failed(kClosed));
    if (!info) co_return CommandResult::fail(info.error());
    co_return CommandResult::ok(analysisJSON(info.value()));
}

QCoro::Task<CommandResult> studioOpenCommand(ControlAPI& api, json params) {
    QPointer<AppEnvironment> env(&api.env());
    // Without a spec object the studio opens with whatever it already holds.
    const auto given = params.find("spec");
    if (given != params.end() && given->is_object()) {
        const Result<TransitionSpec, ControlError> read = specParam(params);
        if (!read) co_return CommandResult::fail(read.error());
        const TransitionSpec spec = read.value();
        // Set before the analyses so the studio has the new spec while they run.
        env->studio().setSpec(spec);
        // Deck A before deck B, one after the other; a failure keeps what was stored before it.
        for (const Deck deck : {Deck::a, Deck::b}) {
            const std::string& file = deck == Deck::a ? spec.a.file : spec.b.file;
            // A deck without a file is skipped and keeps the track it had.
            if (file.empty()) continue;
            auto analysing = analyse(*env, QString::fromStdString(file));
            const Result<StudioTrackInfo, ControlError> info = co_await analysing;
            if (!env) co_return CommandResult::fail(ControlError::failed(kClosed));
            // Leaving here also skips the call that shows the sheet, so a failed analysis does not
            // open the studio.
            if (!info) co_return CommandResult::fail(info.error());
            env->studio().setTrack(deck, info.value());
        }
        // The analyses suspend, and other commands can run in between. Setting the spec again
        // makes the client's values the last ones written before the sheet is shown.
        env->studio().setSpec(spec);
    }
    env->transitionStudio().setShowStudio(true);
    co_return CommandResult::ok(statusJSON(*env));
}

// Applies the given parameters in a fixed order, because later steps build on earlier ones:
// cursor, zoom, scroll, snap, shift, range, stage, then zoom to selection. A call without
// parameters changes nothing and just reports. The handler has no suspension point, so no other
// command sees a half-applied change.
QCoro::Task<CommandResult> studioTimelineCommand(ControlAPI& api, json params) {
    StudioState& s = api.env().studio();
    // Every number is checked before anything changes.
    std::optional<double> from, zoom, start, shift, to;
    const std::pair<const char*, std::optional<double>*> numbers[] = {{"fromSeconds", &from},
                                                                      {"zoom", &zoom},
                                                                      {"startSeconds", &start},
                                                                      {"bShiftSeconds", &shift},
                                                                      {"toSeconds", &to}};
    for (const auto& [name, slot] : numbers) {
        auto read = finiteParam(params, name);
        if (!read) co_return CommandResult::fail(read.error());
        *slot = read.value();
    }
    // Asked for afresh at each use, so a clamp sees the length as the steps before it left it.
    const auto length = [&s] { return s.timelineLength(); };
    // Moving the cursor stops playback and drops the old end and selection, which belonged to the
    // previous start. A new range in the same call survives because toSeconds and stage are
    // applied later.
    if (from) {
        s.stopPreview();
        s.setPreviewStart(std::min(std::max(*from, 0.0), length()));
        s.setPreviewEnd(std::nullopt);
        s.setSelection(std::nullopt);
    }
    // The lower limit 1 shows the whole timeline; the upper limit leaves two beats in view. For a
    // 64 s timeline at 120 BPM that is 64 / (2 * 0.5) = 64, so a request for 500 becomes 64. The
    // inner maximum keeps the upper limit from falling below 1 on a timeline shorter than two
    // beats.
    if (zoom)
        s.setTimelineZoomField(
            std::min(std::max(*zoom, 1.0), std::max(length() / (2.0 * s.beatSeconds()), 1.0)));
    // Must follow the zoom, which decides how far the view can scroll: 64 s at zoom 4 shows 16 s,
    // so the start may reach 48 s. At zoom 1 it can only be 0.
    if (start)
        s.setTimelineStart(
            std::min(std::max(*start, 0.0), std::max(length() - length() / s.timelineZoom(), 0.0)));
    // Set ahead of the shift, which reads it: a call with snap false and a bShiftSeconds places B
    // with snapping already off.
    if (const auto snap = boolParam(params, "snap")) s.setSnapToKicks(*snap);
    if (shift) s.snapBToKick(s.snapToKicks(), *shift);
    // The range starts at the cursor as it stands now, including a fromSeconds from the same call.
    // An end at or before it is ignored: from 10 with to 8 moves the cursor and selects nothing.
    if (to && *to > s.previewStart()) s.selectRange(s.previewStart(), *to);
    // Handled after toSeconds, so when both are given the stage is the later choice.
    if (const auto stage = stringParam(params, "stage")) {
        s.selectListenSection(*stage);
        // The lanes come to the chosen stage at the zoom they have: a stage out of view would
        // otherwise move only the range.
        const auto chosen = s.selection();
        // Take a 30 s timeline showing 0 to 16 s and a stage from 20 to 24 s. The stage ends
        // beyond 16, so the view moves to min(20, 30 - 16) = 14 and shows 14 to 30 s. A stage
        // already wholly in view leaves the scroll position alone.
        const double visible = s.visibleSpan(), shown = s.visibleTimelineStart();
        if (chosen && (chosen->first < shown || chosen->second > shown + visible))
            s.setTimelineStart(std::min(chosen->first, std::max(length() - visible, 0.0)));
    }
    // Comes after the range and the stage so that it can act on a selection made in the same call.
    if (boolParam(params, "zoomSelection").value_or(false)) s.zoomToSelection();
    if (const auto follow = boolParam(params, "follow")) s.setFollowPlayhead(*follow);
    if (const auto loop = boolParam(params, "loop")) s.setLoopPreview(*loop);
    co_return CommandResult::ok(timelineJSON(s));
}

QCoro::Task<CommandResult> studioListenCommand(ControlAPI& api, json params) {
    AppEnvironment& env = api.env();
    StudioState& s = env.studio();
    // The main playback is paused first, whichever deck is asked for, and stays paused if the mix
    // is then refused for want of a render.
    env.playback().pause();
    // The schema admits only a, b and mix.
    const QString deck = stringParam(params, "deck").value_or(u"mix"_qs);
    if (deck == u"a"_qs || deck == u"b"_qs) {
        co_await s.auditionDeck(deck == u"a"_qs ? Deck::a : Deck::b);
    } else {
        // Only the mix needs a render; decks a and b are auditioned without one.
        const auto render = s.currentRender();
        if (!render)
            co_return CommandResult::fail(
                ControlError::notReady(u"Render the current spec first with studio_render."_qs));
        const double start = s.previewStart();
        std::optional<double> end = s.previewEnd();
        // Looping needs an end. Without a chosen range it covers four beats from the cursor: at
        // 120 BPM and a cursor of 10 s, 10 to 12 s.
        if (!end && s.loopPreview()) end = start + 4.0 * s.beatSeconds();
        co_await s.startPlayback(render->url, end, false, start);
    }
    co_return CommandResult::ok({{"playing", s.playing()}, {"playheadSeconds", s.playhead()}});
}

QCoro::Task<CommandResult> studioStopCommand(ControlAPI& api, json) {
    // Gives the same answer whether or not something was playing.
    api.env().studio().stopPreview();
    co_return CommandResult::ok({{"playing", false}});
}

// The studio's spec and render are replaced only once the host has succeeded, so a refused or
// failed render leaves both as they were.
QCoro::Task<CommandResult> studioRenderCommand(ControlAPI& api, json params) {
    QPointer<AppEnvironment> env(&api.env());
    const Result<TransitionSpec, ControlError> read = specParam(params);
    if (!read) co_return CommandResult::fail(read.error());
    const TransitionSpec spec = read.value();
    // Tested before a scratch file name is made or the host is called.
    if (!spec.hasBothTracks())
        co_return CommandResult::fail(ControlError::badParams(u"spec needs a.file and b.file"_qs));
    // A client's own path stays the client's; a scratch file is the studio's to remove once it
    // is no longer current.
    std::optional<QString> destination = stringParam(params, "path");
    // Noted now because the destination is filled in below for the scratch case too, after which
    // the two cases could no longer be told apart.
    const bool scratch = !destination;
    if (destination)
        if (const auto allowed = checkWriteDestination(*destination); !allowed)
            co_return CommandResult::fail(ControlError::failed(allowed.error().text));
    if (scratch) {
        const Result<QString, Failure> made = StudioState::makeRenderURL();
        if (!made) co_return CommandResult::fail(ControlError::failed(made.error().text));
        destination = *made;
    }
    // A render to a client's file or into the repairs is kept: the finer stretch engine.
    const bool kept = !scratch || boolParam(params, "addToRepairs").value_or(false);
    auto rendering =
        env->hostBridge().renderTransition(spec.hostSpec(), fileURL(*destination), kept);
    const Result<QBRenderedTransition> answer = co_await rendering;
    // Tested before the answer is looked at, since everything that follows works on the
    // environment.
    if (!env) co_return CommandResult::fail(ControlError::failed(kClosed));
    if (!answer)
        co_return CommandResult::fail(
            ControlError::failed(QString::fromStdString(answer.error().message)));
    StudioRenderResult result = StudioRenderResult::fromHost(*answer);
    // When the host names no file, the requested destination stands in, because the adoption, the
    // repair and the reply all read result.url.
    if (result.url.isEmpty()) result.url = *destination;
    result.finer = kept;
    StudioState& s = env->studio();
    if (scratch) s.adoptRenderFile(result.url);
    // The studio takes over the spec the render was made from, and the render is stored with that
    // same spec, so the two belong together.
    s.setSpec(spec);
    s.setRender(result, spec);
    // This comes last, so a refusal here fails the command but leaves the finished render in the
    // studio, ready for listening.
    if (boolParam(params, "addToRepairs").value_or(false)) {
        if (!env->document().audio())
            co_return CommandResult::fail(
                ControlError::notReady(u"No mix loaded to add the repair to."_qs));
        // An empty refusal means the render is accepted as a repair.
        if (const QString refusal = studioRepairRefusal(result); !refusal.isEmpty())
            co_return CommandResult::fail(ControlError::badParams(refusal));
        env->transitionStudio().addTransitionRepairFromFile(result.url);
    }
    co_return CommandResult::ok(result.dictionary());
}

json typed(const char* type) {
    return {{"type", type}};
}

} // namespace

// Each entry fills ControlCommand by position: name, description, properties, required names,
// handler and, for studio_listen alone, its own refusal text. The order of the calls is the order
// in which clients see the tools.
void registerStudioCommands(ControlAPI& api) {
    api.add({"studio_analyze",
             "Decode and measure a source track for the Transition Studio: bpm, key, duration, "
             "phrase starts (seconds, every 16 beats from the first downbeat).",
             {{"path", typed("string")}},
             {"path"},
             studioAnalyzeCommand});
    api.add({"studio_open",
             "Open the Transition Studio sheet, optionally with a spec loaded (both tracks are "
             "analysed so the strips show).",
             {{"spec", typed("object")}},
             {},
             studioOpenCommand});
    api.add({"studio_timeline",
             "Set or inspect the transition cursor, zoom, manual B slip, and looping. Positive "
             "bShiftSeconds moves B right and disables automatic alignment.",
             {{"fromSeconds", typed("number")},
              {"zoom", typed("number")},
              {"startSeconds", typed("number")},
              {"bShiftSeconds", typed("number")},
              {"loop", typed("boolean")},
              {"toSeconds", typed("number")},
              {"stage", {{"type", "string"}, {"enum", {"entry", "swap", "exit", "all"}}}},
              {"snap", typed("boolean")},
              {"zoomSelection", typed("boolean")},
              {"follow", typed("boolean")}},
             {},
             studioTimelineCommand});
    api.add({"studio_listen",
             "Preview the current rendered transition, or four source beats of deck a/b, from the "
             "studio cursor. Render first with studio_render when preview is stale.",
             {{"deck", {{"type", "string"}, {"enum", {"a", "b", "mix"}}}}},
             {},
             studioListenCommand,
             {{"deck", u"deck must be a, b, or mix"_qs}}});
    // The empty property object means the command accepts no parameters.
    api.add({"studio_stop",
             "Stop studio preview or source audition.",
             json::object(),
             {},
             studioStopCommand});
    api.add(
        {"studio_render",
         "Render a DJ transition from two tracks (Transition Studio). `spec` has the CLI's "
         "--studio JSON shape: bpm, keylock, a{file, outPhraseStart, bpm}, b{file, "
         "inPhraseStart, bpm}, leadPhrases, inCurve{shape, phrases, toPercent}, swapAtPhrase, "
         "afterSwap{bPercent, aPercent}, outCurve{shape, phrases}, tailPhrases, lowKill{type, "
         "freq, gainDb}. Writes a WAV to `path` (default: a scratch file); `addToRepairs` adds "
         "it to the repair stack. Returns the timeline.",
         {{"spec", typed("object")}, {"path", typed("string")}, {"addToRepairs", typed("boolean")}},
         {"spec"},
         studioRenderCommand});
}

} // namespace morrowdale
