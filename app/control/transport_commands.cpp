// The transport, view and edit commands: playback, the playhead and edit cursor, the selection,
// the waveform's zoom, the bar grid and the wave edits of the Edit menu. Positions arrive in
// seconds and become frames of the open audio through `framesFromSeconds`.
#include "control/control_api.h"
#include "control/control_params.h"
#include "control/control_status.h"
#include "core/app_environment.h"
#include "core/undo_coordinator.h"
#include "core/wave_edits.h"
#include "document/view_navigation.h"
#include "mixcheck/mix_check_session.h"
#include "playback/playback_engine.h"

#include <QPointer>

#include <algorithm>
#include <functional>
#include <type_traits>

namespace morrowdale {

namespace {

using json = nlohmann::json;

json numberSchema() {
    return {{"type", "number"}};
}

// The frames of two times, the earlier first; an error leaves the caller changing nothing.
Result<std::pair<int64_t, int64_t>, ControlError> orderedFrames(const AppEnvironment& env,
                                                                double start, double end) {
    const bool swapped = end < start;
    const Result<int64_t, ControlError> first =
        framesFromSeconds(env, swapped ? end : start, swapped ? "endSeconds" : "startSeconds");
    if (!first) return first.error();
    const Result<int64_t, ControlError> second =
        framesFromSeconds(env, swapped ? start : end, swapped ? "startSeconds" : "endSeconds");
    if (!second) return second.error();
    return std::pair{first.value(), second.value()};
}

// The frame of the position `name` gives in seconds, or why it cannot be one.
Result<int64_t, ControlError> frameParam(const AppEnvironment& env, const json& params,
                                         const char* name) {
    const std::optional<double> seconds = doubleParam(params, name);
    if (!seconds) return notANumber(name);
    return framesFromSeconds(env, *seconds, name);
}

// The stretch "startSeconds" to "endSeconds" gives, earlier first; nullopt when either is
// missing, which the commands read as the whole audio.
std::optional<Result<std::pair<int64_t, int64_t>, ControlError>>
rangeParams(const AppEnvironment& env, const json& params) {
    const std::optional<double> start = doubleParam(params, "startSeconds");
    const std::optional<double> end = doubleParam(params, "endSeconds");
    if (!start || !end) return std::nullopt;
    return orderedFrames(env, *start, *end);
}

QCoro::Task<CommandResult> playCommand(ControlAPI& api, json params) {
    AppEnvironment& env = api.env();
    if (const std::optional<double> from = doubleParam(params, "fromSeconds")) {
        const Result<int64_t, ControlError> frame = framesFromSeconds(env, *from, "fromSeconds");
        if (!frame) co_return CommandResult::fail(frame.error());
        env.playback().play(frame.value());
    } else {
        env.playback().play();
    }
    co_return CommandResult::ok(statusJSON(env));
}

QCoro::Task<CommandResult> pauseCommand(ControlAPI& api, json) {
    api.env().playback().pause();
    co_return CommandResult::ok(statusJSON(api.env()));
}

QCoro::Task<CommandResult> seekCommand(ControlAPI& api, json params) {
    AppEnvironment& env = api.env();
    const Result<int64_t, ControlError> frame = frameParam(env, params, "seconds");
    if (!frame) co_return CommandResult::fail(frame.error());
    env.playback().seek(frame.value());
    env.view().setEditCursorFrame(frame.value());
    co_return CommandResult::ok(statusJSON(env));
}

QCoro::Task<CommandResult> selectCommand(ControlAPI& api, json params) {
    AppEnvironment& env = api.env();
    const auto frames = rangeParams(env, params);
    if (!frames) {
        env.view().setSelection(std::nullopt);
        co_return CommandResult::ok(statusJSON(env));
    }
    if (!*frames) co_return CommandResult::fail(frames->error());
    const auto [lo, hi] = frames->value();
    env.view().setSelection(WaveformSelection{lo, hi});
    co_return CommandResult::ok(statusJSON(env));
}

QCoro::Task<CommandResult> zoomCommand(ControlAPI& api, json params) {
    AppEnvironment& env = api.env();
    const auto frames = rangeParams(env, params);
    if (!frames) {
        env.view().fitView();
        co_return CommandResult::ok(statusJSON(env));
    }
    if (!*frames) co_return CommandResult::fail(frames->error());
    const auto [lo, hi] = frames->value();
    env.view().revealRange(lo, hi);
    co_return CommandResult::ok(statusJSON(env));
}

QCoro::Task<CommandResult> setBarStartCommand(ControlAPI& api, json params) {
    AppEnvironment& env = api.env();
    const Result<int64_t, ControlError> frame = frameParam(env, params, "seconds");
    if (!frame) co_return CommandResult::fail(frame.error());
    env.mixCheck().setBarStart(frame.value());
    co_return CommandResult::ok(statusJSON(env));
}

// The answer to a wave edit, once it has ended: the status when it was done (also when there was
// nothing to do), else the application's reason for the refusal or the failure, which it has
// shown to the user as well.
CommandResult editAnswer(const QPointer<AppEnvironment>& env, const Outcome<>& outcome) {
    if (!outcome) return CommandResult::fail(ControlError::failed(outcome.text()));
    if (!env) return CommandResult::fail(ControlError::failed(QString()));
    return CommandResult::ok(statusJSON(*env));
}

// One wave edit of the Edit menu, answered with the status once the edit has ended. The
// environment may be gone by then (the window closed while the edit ran).
template <auto edit> QCoro::Task<CommandResult> editCommand(ControlAPI& api, json) {
    QPointer<AppEnvironment> env(&api.env());
    auto editing = [&] {
        // Cut, copy, paste and redo are the wave edits' own; undo also steps over the agent's.
        if constexpr (std::is_invocable_v<decltype(edit), WaveEdits&>)
            return std::invoke(edit, env->edits());
        else
            return std::invoke(edit, env->undo());
    }();
    const Outcome<> outcome = co_await editing;
    co_return editAnswer(env, outcome);
}

} // namespace

void registerTransportCommands(ControlAPI& api) {
    api.add({"play",
             "Start playback, optionally from a position in seconds.",
             {{"fromSeconds", numberSchema()}},
             {},
             playCommand});
    api.add({"pause", "Pause playback.", json::object(), {}, pauseCommand});
    api.add({"seek",
             "Move the playback cursor (and the edit cursor when paused) to a position in "
             "seconds.",
             {{"seconds", numberSchema()}},
             {"seconds"},
             seekCommand});
    api.add({"select",
             "Select a range of the mix in seconds (what Cut / Copy / Delete and export-selection "
             "act on); omit both to clear.",
             {{"startSeconds", numberSchema()}, {"endSeconds", numberSchema()}},
             {},
             selectCommand});
    api.add({"zoom",
             "Zoom the waveform to a range in seconds; omit both to fit the whole mix.",
             {{"startSeconds", numberSchema()}, {"endSeconds", numberSchema()}},
             {},
             zoomCommand});
    api.add({"set_bar_start",
             "Mark that the beat nearest this time starts a bar (\"Bar 1 here\"); the grid "
             "re-aligns to it.",
             {{"seconds", numberSchema()}},
             {"seconds"},
             setBarStartCommand});
    api.add({"cut_selection",
             "Cut the selected range (Ctrl+X): removes it and puts it on the clipboard. Undo with "
             "undo.",
             json::object(),
             {},
             editCommand<&WaveEdits::cutSelection>});
    api.add({"delete_selection",
             "Delete the selected range (Delete or Backspace). Undo with undo.",
             json::object(),
             {},
             editCommand<&WaveEdits::deleteSelection>});
    api.add({"copy_selection",
             "Copy the selected range (Ctrl+C).",
             json::object(),
             {},
             editCommand<&WaveEdits::copySelection>});
    api.add({"paste",
             "Paste the clipboard at the playhead (Ctrl+V). Undo with undo.",
             json::object(),
             {},
             editCommand<&WaveEdits::paste>});
    api.add({"undo",
             "Undo the last change: a wave edit (cut / paste / delete / applied cut), else the "
             "agent's last step or an effect applied by hand. Ctrl+Z.",
             json::object(),
             {},
             editCommand<&UndoCoordinator::undoEdit>});
    api.add({"redo",
             "Redo the last undone wave edit. Ctrl+Shift+Z.",
             json::object(),
             {},
             editCommand<&WaveEdits::redoEdit>});
}

} // namespace morrowdale
