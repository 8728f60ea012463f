// The transport, view and edit commands: playback, the playhead and edit cursor, the selection,
// the waveform's zoom, the bar grid and the wave edits of the Edit menu. Positions arrive in
// seconds and become frames of the open audio through `framesFromSeconds`.
#include "control/control_api.h"
#include "control/control_params.h"
#include "control/control_status.h"
#include "core/app_environment.h"
#include "playback/playback_engine.h"

#include <algorithm>

namespace morrowdale {

namespace {

using json = nlohmann::json;

json numberSchema() {
    return {{"type", "number"}};
}

// The frames of two times, the earlier first; an error leaves the caller changing nothing.
OrError<std::pair<int64_t, int64_t>> orderedFrames(const AppEnvironment& env, double start,
                                                   double end) {
    const bool swapped = end < start;
    const OrError<int64_t> first =
        framesFromSeconds(env, swapped ? end : start, swapped ? "endSeconds" : "startSeconds");
    if (const auto* error = std::get_if<ControlError>(&first)) return *error;
    const OrError<int64_t> second =
        framesFromSeconds(env, swapped ? start : end, swapped ? "startSeconds" : "endSeconds");
    if (const auto* error = std::get_if<ControlError>(&second)) return *error;
    return std::pair{std::get<int64_t>(first), std::get<int64_t>(second)};
}

QCoro::Task<CommandResult> playCommand(ControlAPI& api, json params) {
    AppEnvironment& env = api.env();
    if (const std::optional<double> from = doubleParam(params, "fromSeconds")) {
        const OrError<int64_t> frame = framesFromSeconds(env, *from, "fromSeconds");
        if (const auto* error = std::get_if<ControlError>(&frame))
            co_return CommandResult::fail(*error);
        env.playback().play(std::get<int64_t>(frame));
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
    const std::optional<double> seconds = doubleParam(params, "seconds");
    if (!seconds) co_return CommandResult::fail(notANumber("seconds"));
    const OrError<int64_t> frame = framesFromSeconds(env, *seconds, "seconds");
    if (const auto* error = std::get_if<ControlError>(&frame))
        co_return CommandResult::fail(*error);
    env.playback().seek(std::get<int64_t>(frame));
    env.setEditCursorFrame(std::get<int64_t>(frame));
    co_return CommandResult::ok(statusJSON(env));
}

QCoro::Task<CommandResult> selectCommand(ControlAPI& api, json params) {
    AppEnvironment& env = api.env();
    const std::optional<double> start = doubleParam(params, "startSeconds");
    const std::optional<double> end = doubleParam(params, "endSeconds");
    if (!start || !end) {
        env.setSelection(std::nullopt);
        co_return CommandResult::ok(statusJSON(env));
    }
    const auto frames = orderedFrames(env, *start, *end);
    if (const auto* error = std::get_if<ControlError>(&frames))
        co_return CommandResult::fail(*error);
    const auto [lo, hi] = std::get<std::pair<int64_t, int64_t>>(frames);
    env.setSelection(WaveformSelection{lo, hi});
    co_return CommandResult::ok(statusJSON(env));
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
}

} // namespace morrowdale
