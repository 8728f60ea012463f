#pragma once

#include "base/result.h"
#include "control/control_error.h"

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace morrowdale {

class ControlAPI;

// What a command hands back: its JSON result, or the error the reply reports.
class CommandResult : public Result<nlohmann::json, ControlError> {
  public:
    using Result::Result;
    static CommandResult ok(nlohmann::json value) { return CommandResult(std::move(value)); }
    static CommandResult fail(ControlError error) { return CommandResult(std::move(error)); }
};

// One entry of the catalogue. `params` is the JSON-schema "properties" object of the command,
// `required` the parameters whose presence the dispatch tests, in that order. The handler is a
// plain function (no closure that could die while the command waits) that runs on the GUI
// thread, receives its own copy of the parameter object and may suspend while it waits for the
// application.
struct ControlCommand {
    using Handler = QCoro::Task<CommandResult> (*)(ControlAPI& api, nlohmann::json params);

    std::string name;
    std::string description;
    nlohmann::json params = nlohmann::json::object();
    std::vector<std::string> required;
    Handler handler = nullptr;
    // The words a value outside a parameter's "enum" is refused with, where the command has
    // promised its own (by parameter name); the others read what the schema allows.
    std::map<std::string, QString> refusals = {};
};

} // namespace morrowdale
