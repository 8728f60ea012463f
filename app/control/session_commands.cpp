// The session and file commands: the catalogue itself, the status snapshot, opening audio,
// exporting and the mastering target. Each file command awaits its own operation and answers
// with its outcome: a refusal or a failure reported by the application is the command's error.
#include "agent/agent_choices.h"
#include "agent/agent_state_publisher.h"
#include "control/control_api.h"
#include "control/control_params.h"
#include "control/control_status.h"
#include "core/app_environment.h"
#include "core/audio_export.h"
#include "core/audio_opening.h"
#include "core/project_files.h"
#include "document/audio_document.h"
#include "document/view_navigation.h"
#include "playback/playback_engine.h"

#include <QFileInfo>
#include <QPointer>

#include <chrono>

namespace morrowdale {

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// A path as clients give it: relative to the current directory, "~" not expanded.
QString absolutePath(const QString& path) {
    // Relative paths resolve against the process's current directory at the moment of the call, so
    // "mix.wav" under /home/a gives "/home/a/mix.wav".
    return QFileInfo(path).absoluteFilePath();
}

QCoro::Task<CommandResult> describeCommand(ControlAPI& api, json) {
    co_return CommandResult::ok(api.describe());
}

QCoro::Task<CommandResult> statusCommand(ControlAPI& api, json) {
    co_return CommandResult::ok(statusJSON(api.env()));
}

// The reply of a file command whose operation did not end done: its refusal or failure, in the
// words the user was shown.
CommandResult endedWithout(const Outcome<>& outcome) {
    // An operation that was started and did not succeed is reported as `failed`; `badParams` is
    // what this file uses for a path refused before any operation begins.
    return CommandResult::fail(ControlError::failed(outcome.text()));
}

// Checks the path, starts the open and suspends until it ends. `params` is taken by value because
// the coroutine may resume after its caller's object is gone; `api` is a reference, so it is used
// only before the wait, and the code after it relies on `env`.
QCoro::Task<CommandResult> openAudioCommand(ControlAPI& api, json params) {
    const std::optional<QString> given = stringParam(params, "path");
    if (!given) co_return CommandResult::fail(notAString("path"));
    // Resolved once, before suspending, so the existence check, the error text and the open all
    // see the same file.
    const QString path = absolutePath(*given);
    // Checked here so that a mistyped path is answered as a bad parameter, with the resolved path
    // in the text, and no open is started.
    if (!QFileInfo::exists(path))
        co_return CommandResult::fail(ControlError::badParams(u"No file at "_qs + path));
    // The environment can be destroyed while the open is awaited; the QPointer then reads null,
    // where a plain reference would dangle.
    QPointer<AppEnvironment> env(&api.env());
    auto opening = env->opening().open(path);
    const Outcome<> opened = co_await opening;
    // Must come before `statusJSON(*env)`, which would dereference null. It also precedes the
    // outcome check, so a vanished environment is a failure even when the open itself ended done.
    if (!env) co_return CommandResult::fail(ControlError::failed(opened.text()));
    if (!opened) co_return endedWithout(opened);
    co_return CommandResult::ok(statusJSON(*env));
}

QCoro::Task<CommandResult> openProjectCommand(ControlAPI& api, json params) {
    const std::optional<QString> given = stringParam(params, "path");
    if (!given) co_return CommandResult::fail(notAString("path"));
    const QString path = absolutePath(*given);
    QPointer<AppEnvironment> env(&api.env());
    // A missing or unreadable project fails inside the open, which reports it.
    auto opening = env->projects().open(path);
    const Outcome<> opened = co_await opening;
    // As in `openAudioCommand`: without the environment there is no status to build, whatever the
    // outcome says.
    if (!env) co_return CommandResult::fail(ControlError::failed(opened.text()));
    if (!opened) co_return endedWithout(opened);
    co_return CommandResult::ok(statusJSON(*env));
}

QCoro::Task<CommandResult> saveProjectCommand(ControlAPI& api, json params) {
    const std::optional<QString> given = stringParam(params, "path");
    if (!given) co_return CommandResult::fail(notAString("path"));
    const QString path = absolutePath(*given);
    QPointer<AppEnvironment> env(&api.env());
    auto saving = env->projects().save(path);
    const Outcome<> saved = co_await saving;
    // No check of `env` is needed after this wait: the reply is built from `path`, which lives in
    // the coroutine's own frame.
    if (!saved) co_return endedWithout(saved);
    co_return CommandResult::ok({{"path", path.toStdString()}});
}

// Settles format, sample rate and range before the wait, so a selection changed during the export
// does not alter `options`.
QCoro::Task<CommandResult> exportAudioCommand(ControlAPI& api, json params) {
    const std::optional<QString> given = stringParam(params, "path");
    if (!given) co_return CommandResult::fail(notAString("path"));
    const QString path = absolutePath(*given);
    const std::optional<QString> format = stringParam(params, "format");
    // An explicit format wins over the extension: "mix.mp3" with format "wav" is written as WAV.
    // Without one the suffix decides, in any case: "mix.MP3" gives MP3, while "mix.flac" or no
    // suffix gives WAV.
    const bool mp3 =
        format ? *format == u"mp3"_qs : QFileInfo(path).suffix().toLower() == u"mp3"_qs;
    QPointer<AppEnvironment> env(&api.env());
    // The open audio's own rate, or 48000 when no audio is open, since `audio()` is then null.
    const int64_t rate = env->document().audio() ? env->document().audio()->sampleRate : 48000;
    ExportOptions options = ExportOptions::forGoalTarget(
        env->agentChoices().goal().target,
        mp3 ? ExportOptions::Format::mp3 : ExportOptions::Format::wav, rate);
    if (boolParam(params, "selectionOnly").value_or(false)) {
        // With no selection, or one whose ends coincide, the range stays as `forGoalTarget` made
        // it. The two ends may be in either order, so they are sorted: start 96000 and end 48000
        // become 48000 to 96000.
        if (const auto& selection = env->view().selection();
            selection && selection->startFrame != selection->endFrame)
            options.range =
                ExportOptions::Selection{std::min(selection->startFrame, selection->endFrame),
                                         std::max(selection->startFrame, selection->endFrame)};
    }
    auto exporting = env->audioExport().exportAudio(path, options);
    const Outcome<> exported = co_await exporting;
    if (!exported) co_return CommandResult::fail(ControlError::failed(exported.text()));
    // A done outcome alone is not enough for success: the reply names a path, so a file has to be
    // there.
    if (!QFileInfo::exists(path))
        co_return CommandResult::fail(
            ControlError::failed(u"The export wrote no file at "_qs + path));
    // The reply spells the format in capitals, unlike the lower-case "mp3" and "wav" the parameter
    // takes.
    co_return CommandResult::ok({{"path", path.toStdString()}, {"format", mp3 ? "MP3" : "WAV"}});
}

QCoro::Task<CommandResult> setTargetCommand(ControlAPI& api, json params) {
    // The schema admits only the four names.
    const std::optional<AgentGoal::Target> target =
        targetFromText(stringParam(params, "target").value_or(QString()));
    // Reached when the parameter is missing or its text is not in the table `targetFromText`
    // searches; the goal is then left unchanged.
    if (!target) co_return CommandResult::fail(ControlError::failed(u"No target given."_qs));
    // A plain reference is enough here: nothing is awaited between taking it and the reply.
    AppEnvironment& env = api.env();
    env.agentChoices().setGoal(env.agentChoices().goal().withTarget(*target));
    co_return CommandResult::ok(statusJSON(env));
}

} // namespace

// Each entry gives the name, the description, the parameters' schema, the names of the required
// ones and the handler.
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
    // Only `path` is required; `exportAudioCommand` settles a missing `format` from the extension
    // and reads a missing `selectionOnly` as false.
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
    // The enum has to hold the same names as the table behind `targetFromText`: a name listed only
    // here would pass the schema and then fail in the handler. The last field gives `target` its
    // own error words.
    api.add(
        {"set_target",
         "Set the mastering target (Streaming / Broadcast / Club / Custom).",
         {{"target", {{"type", "string"}, {"enum", {"streaming", "broadcast", "club", "custom"}}}}},
         {"target"},
         setTargetCommand,
         {{"target", u"unknown target"_qs}}});
}

} // namespace morrowdale
