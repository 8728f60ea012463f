/*
 * Builds the JSON snapshot of the application that control clients read. statusJSON gathers the
 * values that need no audio first, then adds the keys of the open audio, the refused plan steps
 * and the scan error only where they exist, so a client has to treat an absent key as "none". A
 * pending proposal goes through proposedCutJSON, which shares the conversion from frames to
 * seconds at the audio's sample rate. The one thing kept between calls is the provider cached in
 * selectedProviderKind, which a settings change empties.
 */
#include "control/control_status.h"

#include "agent/agent_choices.h"
#include "agent/agent_state_publisher.h"
#include "agent/tool_catalogue.h"
#include "core/app_environment.h"
#include "document/audio_document.h"
#include "document/view_navigation.h"
#include "host/busy_gate.h"
#include "host/track_analysis.h"
#include "llm/llm_provider_kind.h"
#include "llm/llm_settings_notifier.h"
#include "mixcheck/audition.h"
#include "mixcheck/mix_check_session.h"
#include "playback/playback_engine.h"
#include "repair/repair_session.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <variant>

namespace morrowdale {

namespace {

// The selected provider, read from the settings store once and again after each settings change:
// a client may poll the status many times a second, and every read of the store takes its lock
// and checks its file on the window's thread. The environment's choice is read each time (it is
// only a variable).
LLMProviderKind selectedProviderKind() {
    // Tested before the cache, so a choice made through the variable neither reads nor alters the
    // stored one.
    if (qEnvironmentVariableIsSet("QUILLBARROW_LLM_PROVIDER")) return llmkind::current();
    static std::optional<LLMProviderKind> stored;
    // A static initialiser runs once, so the connection is made on the first call that gets this
    // far, before the store is first read. didChange only empties the cache; the next call fills
    // it again. `stored` has no lock, so calls and the signal belong on the same thread.
    static const QMetaObject::Connection refresh = QObject::connect(
        &LLMSettingsNotifier::shared(), &LLMSettingsNotifier::didChange, [] { stored.reset(); });
    Q_UNUSED(refresh);
    if (!stored) stored = llmkind::current();
    return *stored;
}

// Upper case without braces is the spelling flagForParams compares with, so a client can send the
// id back unchanged.
std::string uuidText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

// framesPerPixel × width as a whole frame count, truncated toward zero and held within the
// 64-bit range (a huge zoom factor must not overflow the conversion).
int64_t visibleFrames(double framesPerPixel, double canvasWidth) {
    // A canvas narrower than one pixel counts as one pixel, so a width of 0 at 512.7 frames per
    // pixel still gives 512. At 441.5 frames per pixel and a width of 3 the product 1324.5 becomes
    // 1324.
    const double frames = std::trunc(framesPerPixel * std::max(canvasWidth, 1.0));
    // A double cannot hold 2^63 - 1, so this literal becomes 2^63, one more than int64_t can take.
    // The test below must therefore be >= and not >, or 2^63 itself would reach the cast, which is
    // undefined for it.
    constexpr double kLimit = 9223372036854775807.0;
    // NaN fails both comparisons below and would otherwise reach the cast.
    if (std::isnan(frames)) return 0;
    if (frames >= kLimit) return std::numeric_limits<int64_t>::max();
    if (frames <= -kLimit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(frames);
}

} // namespace

nlohmann::json proposedCutJSON(const AppEnvironment& env, const ProposedCut& cut) {
    // The rate is 0 when no audio is open, and every conversion below then goes through secondsAt
    // with that rate.
    const int64_t rate = env.document().audio() ? env.document().audio()->sampleRate : 0;
    auto seconds = [rate](Frame frame) { return secondsAt(frame, rate); };
    // A proposal made from the selection carries a fixed id instead of a flag's. Its "flag" is
    // null and "selection" is true; for a flag's proposal the "selection" key is left out.
    const bool fromSelection = cut.issueID == MixCheckSession::selectionProposalID();
    nlohmann::json json = {
        {"flag", fromSelection ? nlohmann::json() : nlohmann::json(uuidText(cut.issueID))},
        {"start", seconds(cut.range.start)},
        {"end", seconds(cut.range.end)},
        {"beatsRemoved", cut.beatsRemoved},
        {"onGrid", cut.onGrid},
        {"fadeSeconds", cut.fadeSeconds},
    };
    if (fromSelection) json["selection"] = true;
    std::visit(
        [&](const auto& mode) {
            using Mode = std::decay_t<decltype(mode)>;
            if constexpr (std::is_same_v<Mode, ProposedCut::Cut>) {
                json["mode"] = "cut";
            } else if constexpr (std::is_same_v<Mode, ProposedCut::Splice>) {
                json["mode"] = "splice";
                json["similarity"] = mode.score;
                json["bass"] = mode.bass;
                json["mids"] = mode.mids;
                json["bpm"] = mode.bpm;
            } else if constexpr (std::is_same_v<Mode, ProposedCut::Trim>) {
                json["mode"] = "trim";
                json["edge"] = mode.edge == ProposedCut::TrimEdge::leading ? "start" : "end";
            } else {
                // Each alternative not named above lands here. One added to the variant must have
                // deltaFrames to compile, and would then be reported as a shift unless it gets its
                // own branch.
                json["mode"] = "shift";
                // Keeps the sign of deltaFrames; a shift of 0.01 s is sent as 10 ms.
                json["shiftMs"] = seconds(mode.deltaFrames) * 1000.0;
                json["at"] = seconds(cut.range.end);
            }
        },
        cut.mode);
    return json;
}

nlohmann::json statusJSON(const AppEnvironment& env) {
    const AgentState& agent = env.publisher().state();
    // Counted whatever the display filters hide.
    const int64_t allFlags = env.mixCheck().mixIssues().size();
    // The noise count is the difference of the two: 10 issues of which 7 are not noise give
    // "flags" 7 and "noiseFlags" 3. This holds as long as nonNoiseIssues is a subset of mixIssues.
    const int64_t openFlags = env.mixCheck().nonNoiseIssues().size();
    // nlohmann turns a braced list into an object only when each entry is a pair that starts with
    // a string, so an entry of another shape would make the whole status an array. "scanCurrent"
    // is true only while the scan's revision equals the waveform's, which tells a client whether
    // the flags' times belong to the present audio.
    nlohmann::json status = {
        {"audioLoaded", env.document().audio().has_value()},
        // A turn names the model it asks ("asking Claude (turn 3)", "asking Codex (turn 3)").
        {"agentState", agentStateDisplayLabel(
                           agent, llmkind::modelName(llmkind::effective(selectedProviderKind())))
                           .toStdString()},
        {"editingLocked", env.document().busyGate().locksUserEdits()},
        {"scanning", env.mixCheck().mixScanning()},
        {"scanProgress", env.mixCheck().mixScanProgress()},
        {"scanStage", env.mixCheck().mixScanStage().toStdString()},
        {"flags", openFlags},
        {"noiseFlags", allFlags - openFlags},
        {"scanCurrent", env.mixCheck().mixScanRevision() == env.document().waveformRevision()},
        {"repairs", env.repair().repairs().size()},
        {"target", targetText(env.agentChoices().goal().target).toStdString()},
        {"revision", env.document().waveformRevision()},
    };
    if (const std::optional<AudioInfo>& audio = env.document().audio()) {
        // Held to at least 1 for the conversions only; "sampleRate" below reports the audio's own
        // value.
        const int64_t rate = std::max<int64_t>(audio->sampleRate, 1);
        auto seconds = [rate](Frame frame) { return secondsAt(frame, rate); };
        const WaveformViewport& view = env.view().viewport();
        const PlaybackEngine& playback = env.playback();
        if (env.document().sourceURL()) status["file"] = env.document().sourceURL()->toStdString();
        status["sampleRate"] = audio->sampleRate;
        status["channels"] = audio->channels;
        status["durationSeconds"] = seconds(view.totalFrames);
        // Also true while a transition preview plays, although "playheadSeconds" is read from the
        // main engine alone.
        status["playing"] =
            playback.isPlaying() || env.audition().transitionPreviewPlayback().isPlaying();
        status["playheadSeconds"] = seconds(playback.playheadFrame());
        status["cursorSeconds"] = seconds(env.view().editCursorFrame());
        // The start and the visible length are converted apart and added as seconds. Adding the
        // frames first could overflow when visibleFrames returns its upper limit. The end is not
        // held to the audio's length, so "endSeconds" can exceed "durationSeconds".
        const int64_t visible =
            visibleFrames(view.framesPerPixel, env.view().waveformCanvasWidth());
        status["viewport"] = {
            {"startSeconds", seconds(view.startFrame)},
            {"endSeconds", seconds(view.startFrame) + seconds(visible)},
            {"framesPerPixel", view.framesPerPixel},
        };
        // A selection whose ends coincide is reported as none. The ends may come in either order,
        // so one from frame 900 to frame 300 is sent as 300 to 900.
        if (const auto& selection = env.view().selection();
            selection && selection->startFrame != selection->endFrame) {
            status["selection"] = {
                {"startSeconds", seconds(std::min(selection->startFrame, selection->endFrame))},
                {"endSeconds", seconds(std::max(selection->startFrame, selection->endFrame))},
            };
        }
        if (env.mixCheck().proposedCut())
            status["proposedCut"] = proposedCutJSON(env, *env.mixCheck().proposedCut());
        // The beat grid's tempo where one is laid, else the track's as soon as it is known.
        if (const auto& grid = env.view().beatGrid(); grid && grid->valid)
            status["bpm"] = grid->bpm;
        else if (const double bpm = env.analysis().bpm(); bpm > 0.0)
            status["bpm"] = bpm;
    }
    // The steps of the model's plan that validation refused, as the AI column lists them.
    if (const auto& plan = env.publisher().currentPlan(); plan && !plan->leftOut.isEmpty()) {
        nlohmann::json leftOut = nlohmann::json::array();
        for (const LeftOutStep& step : plan->leftOut)
            leftOut.push_back({{"toolID", step.toolID.toStdString()},
                               {"name", toolDisplayName(step.toolID).toStdString()},
                               {"reason", step.reason.toStdString()}});
        status["agentLeftOut"] = leftOut;
    }
    // Stands outside the audio block, so the error is reported whether or not audio is open.
    if (env.mixCheck().mixScanError())
        status["scanError"] = env.mixCheck().mixScanError()->toStdString();
    return status;
}

} // namespace morrowdale
