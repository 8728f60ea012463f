// The session and file commands: the catalogue itself, the status snapshot, opening audio,
// exporting and the mastering target. Each file command waits for its own operation and answers
// with its outcome: a refusal or a failure reported by the application is the command's error.
#include "control/control_api.h"
#include "control/control_params.h"
#include "control/control_status.h"
#include "control/control_wait.h"
#include "control/operation_watch.h"
#include "core/agent_state_publisher.h"
#include "core/app_environment.h"
#include "playback/playback_engine.h"

#include <QFileInfo>
#include <QPointer>

#include <chrono>

namespace morrowdale {

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr auto kOpenLimit = std::chrono::milliseconds(600s);
constexpr auto kSaveLimit = std::chrono::milliseconds(300s);

// The error banners with which an open and an export report their failures.
const QStringList kOpenFailures = {u"stage: "_qs, u"decode failed: "_qs, u"open: "_qs};
const QStringList kSaveFailures = {u"save: "_qs};

// A path as clients give it: relative to the current directory, "~" not expanded.
QString absolutePath(const QString& path) {
    return QFileInfo(path).absoluteFilePath();
}

QCoro::Task<CommandResult> describeCommand(ControlAPI& api, json) {
    co_return CommandResult::ok(api.describe());
}

QCoro::Task<CommandResult> statusCommand(ControlAPI& api, json) {
    co_return CommandResult::ok(statusJSON(api.env()));
}

bool openHasEnded(const AppEnvironment& env, const OperationWatch& watch) {
    if (watch.errorStartingWith(kOpenFailures)) return true;
    // Until this open has been seen loading, the audio present is the one opened before.
    if (!watch.sawLoading() ||
        std::holds_alternative<agent_state::LoadingAudio>(env.publisher().state()) || !env.audio())
        return false;
    // A client's next play or seek needs the player to hold the new audio (or to have said why
    // it cannot).
    return env.playback().totalFrames() == env.viewport().totalFrames ||
           watch.errorStartingWith({u"playback reload: "_qs});
}

QCoro::Task<CommandResult> openAudioCommand(ControlAPI& api, json params) {
    const std::optional<QString> given = stringParam(params, "path");
    if (!given) co_return CommandResult::fail(notAString("path"));
    const QString path = absolutePath(*given);
    if (!QFileInfo::exists(path))
        co_return CommandResult::fail(ControlError::badParams(u"No file at "_qs + path));
    QPointer<AppEnvironment> env(&api.env());
    OperationWatch watch(*env);
    // The open marks the agent as loading before it returns, so the wait below cannot mistake
    // the audio open before for this one.
    if (!env->openAudio(path))
        co_return CommandResult::fail(ControlError::failed(watch.lastToast().value_or(
            u"Nothing was opened: a transition is being spliced into the mix."_qs)));
    auto waiting = pollUntil(
        env, [&] { return openHasEnded(*env, watch); }, kOpenLimit);
    const WaitEnd end = co_await waiting;
    if (end != WaitEnd::done) co_return CommandResult::fail(waitError(end, u"audio to load"_qs));
    if (const std::optional<QString> error = watch.errorStartingWith(kOpenFailures))
        co_return CommandResult::fail(ControlError::failed(*error));
    co_return CommandResult::ok(statusJSON(*env));
}

QCoro::Task<CommandResult> openProjectCommand(ControlAPI& api, json params) {
    const std::optional<QString> given = stringParam(params, "path");
    if (!given) co_return CommandResult::fail(notAString("path"));
    const QString path = absolutePath(*given);
    QPointer<AppEnvironment> env(&api.env());
    OperationWatch watch(*env);
    // A missing or unreadable project fails inside the open, which reports it at once.
    if (!env->openProject(path))
        co_return CommandResult::fail(ControlError::failed(watch.lastToast().value_or(
            u"Nothing was opened: a transition is being spliced into the mix."_qs)));
    auto waiting = pollUntil(
        env, [&] { return openHasEnded(*env, watch); }, kOpenLimit);
    const WaitEnd end = co_await waiting;
    if (end != WaitEnd::done) co_return CommandResult::fail(waitError(end, u"project to open"_qs));
    if (const std::optional<QString> error = watch.errorStartingWith(kOpenFailures))
        co_return CommandResult::fail(ControlError::failed(*error));
    co_return CommandResult::ok(statusJSON(*env));
}

QCoro::Task<CommandResult> saveProjectCommand(ControlAPI& api, json params) {
    const std::optional<QString> given = stringParam(params, "path");
    if (!given) co_return CommandResult::fail(notAString("path"));
    const QString path = absolutePath(*given);
    QPointer<AppEnvironment> env(&api.env());
    OperationWatch watch(*env);
    env->saveProject(path);
    if (!watch.busyStarted())
        co_return CommandResult::fail(
            ControlError::failed(watch.lastToast().value_or(AppEnvironment::kBusyMessage)));
    // An old file at the path proves nothing: the save is done when its work has ended.
    auto waiting = pollUntil(
        env, [&] { return watch.busyEnded(); }, kSaveLimit);
    const WaitEnd end = co_await waiting;
    if (end != WaitEnd::done) co_return CommandResult::fail(waitError(end, u"project to save"_qs));
    if (const std::optional<QString> error = watch.errorStartingWith(kSaveFailures))
        co_return CommandResult::fail(ControlError::failed(*error));
    co_return CommandResult::ok({{"path", path.toStdString()}});
}

QCoro::Task<CommandResult> exportAudioCommand(ControlAPI& api, json params) {
    const std::optional<QString> given = stringParam(params, "path");
    if (!given) co_return CommandResult::fail(notAString("path"));
    const QString path = absolutePath(*given);
    const std::optional<QString> format = stringParam(params, "format");
    const bool mp3 =
        format ? *format == u"mp3"_qs : QFileInfo(path).suffix().toLower() == u"mp3"_qs;
    QPointer<AppEnvironment> env(&api.env());
    const int64_t rate = env->audio() ? env->audio()->sampleRate : 48000;
    ExportOptions options = ExportOptions::forGoalTarget(
        env->goal().target, mp3 ? ExportOptions::Format::mp3 : ExportOptions::Format::wav, rate);
    if (boolParam(params, "selectionOnly").value_or(false)) {
        if (const auto& selection = env->selection();
            selection && selection->startFrame != selection->endFrame)
            options.range =
                ExportOptions::Selection{std::min(selection->startFrame, selection->endFrame),
                                         std::max(selection->startFrame, selection->endFrame)};
    }
    auto exporting = env->exportAudio(path, options);
    const Outcome<> exported = co_await exporting;
    if (!exported) co_return CommandResult::fail(ControlError::failed(exported.text()));
    if (!QFileInfo::exists(path))
        co_return CommandResult::fail(
            ControlError::failed(u"The export wrote no file at "_qs + path));
    co_return CommandResult::ok({{"path", path.toStdString()}, {"format", mp3 ? "MP3" : "WAV"}});
}

QCoro::Task<CommandResult> setTargetCommand(ControlAPI& api, json params) {
    const std::optional<QString> text = stringParam(params, "target");
    const std::optional<AgentGoal::Target> target = text ? targetFromText(*text) : std::nullopt;
    if (!target) co_return CommandResult::fail(ControlError::badParams(u"unknown target"_qs));
    AppEnvironment& env = api.env();
    const AgentGoal current = env.goal();
    env.setGoal(AgentGoal{*target, current.targetLUFS, std::nullopt, current.notes});
    co_return CommandResult::ok(statusJSON(env));
}

} // namespace

void registerSessionCommands(ControlAPI& api) {
    api.add({"describe",
             "List every command with its parameter schema (this is the spec; MCP tools are "
             "generated from it).",
             json::object(),
             {},
             describeCommand});
    api.add({"status",
             "Current state: file, duration, playhead, cursor, viewport, selection, scan state, "
             "flag and repair counts, proposed cut.",
             json::object(),
             {},
             statusCommand});
    api.add({"open_audio",
             "Open an audio file (mp3 / wav / flac) as the mix and wait until it is decoded and "
             "analysed.",
             {{"path", {{"type", "string"}, {"description", "Absolute path to the audio file"}}}},
             {"path"},
             openAudioCommand});
    api.add({"open_project",
             "Open a .mdproj project file (audio, flags, noise judgements, agent history) and "
             "wait for it.",
             {{"path", {{"type", "string"}}}},
             {"path"},
             openProjectCommand});
    api.add({"save_project",
             "Save the session as a .mdproj project file (embedded audio + flags + judgements).",
             {{"path", {{"type", "string"}}}},
             {"path"},
             saveProjectCommand});
    api.add(
        {"export_audio",
         "Render the current mix to WAV or MP3 (the whole project, or the selection when "
         "`selectionOnly`).",
         {{"path",
           {{"type", "string"},
            {"description", "Destination; extension picks the format unless `format` is given"}}},
          {"format", {{"type", "string"}, {"enum", {"wav", "mp3"}}}},
          {"selectionOnly", {{"type", "boolean"}}}},
         {"path"},
         exportAudioCommand});
    api.add(
        {"set_target",
         "Set the mastering target (Streaming / Broadcast / Club / Custom).",
         {{"target", {{"type", "string"}, {"enum", {"streaming", "broadcast", "club", "custom"}}}}},
         {"target"},
         setTargetCommand});
}

} // namespace morrowdale
