#pragma once

#include "control/control_command.h"
#include "core/app_environment.h"

#include <QPointer>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <string>
#include <vector>

namespace morrowdale {

class ControlWindowHost;

// The catalogue of control commands and their dispatch. One per process, made by
// the shell's `ControlPort` and owned by the control server; it refers to the
// application state without owning it. Each area of the application adds its commands with one
// registration function (`registerSessionCommands`, …) called from `registerCommands` in
// catalogue order; `describe` lists whatever is registered. GUI thread only. A command that
// waits suspends between polls, so commands of other connections run meanwhile; handlers must
// check `alive()` after every suspension before they touch the state again.
class ControlAPI {
  public:
    explicit ControlAPI(AppEnvironment& env, ControlWindowHost* window = nullptr);

    AppEnvironment& env() const { return *env_; }
    // False once the application state is gone (the process is closing).
    bool alive() const { return !env_.isNull(); }
    // The window that `screenshot` captures; none in a process without views.
    ControlWindowHost* window() const { return window_; }

    const std::vector<ControlCommand>& commands() const { return commands_; }
    void add(ControlCommand command);
    // Appends every area's commands in catalogue order; call once per API.
    void registerCommands();

    // One tool specification per command, in catalogue order.
    nlohmann::json describe() const;
    static nlohmann::json toolSpec(const ControlCommand& command);

    // Finds the command by its exact name, checks that every required parameter is present and
    // runs it.
    QCoro::Task<CommandResult> run(std::string method, nlohmann::json params);
    // One request line in, its reply out (without the line feed): the wire protocol's request
    // and error rules around `run`.
    QCoro::Task<std::string> answerLine(std::string line);

  private:
    QPointer<AppEnvironment> env_;
    ControlWindowHost* window_;
    std::vector<ControlCommand> commands_;
};

// The registration functions of the areas, each in the file of its handlers.
void registerSessionCommands(ControlAPI& api);
void registerTransportCommands(ControlAPI& api);
void registerWindowCommands(ControlAPI& api);
void registerMixCheckCommands(ControlAPI& api);
// propose_cut, propose_splice, nudge_splice.
void registerProposalCommands(ControlAPI& api);
// studio_analyze, studio_open, studio_timeline, studio_listen, studio_stop, studio_render.
void registerStudioCommands(ControlAPI& api);
// trim_silence, set_cut_fade, audition_cut, apply_cut, cancel_cut, stop_preview.
void registerCutCommands(ControlAPI& api);
// add_recording, list_repairs, set_repair_options, audition_repair, set_repair_reviewed,
// apply_repair, apply_all_repairs, remove_repair.
void registerRepairCommands(ControlAPI& api);

} // namespace morrowdale
